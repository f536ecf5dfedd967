// SPDX-License-Identifier: MIT
/* The layout facts of the shared records that C and C++ must agree on, one
 * expression each, so that the C side and the C++ side list the same ones. */
#ifndef CGI_TEST_RECORD_LAYOUT_H
#define CGI_TEST_RECORD_LAYOUT_H

#include <cgiruntime/cgi.h>

#include <stddef.h>

#define CGI_RECORD_LAYOUT(X)                                                                       \
    X(sizeof(cgi_form))                                                                            \
    X(sizeof(form_node))                                                                           \
    X(sizeof(cgi_user))                                                                            \
    X(sizeof(cgi_fun_entry))                                                                       \
    X(sizeof(cgi_err_entry))                                                                       \
    X(sizeof(proto_port))                                                                          \
    X(sizeof(charge_info))                                                                         \
    X(sizeof(time_union))                                                                          \
    X(sizeof(ip_union))                                                                            \
    X(sizeof(dst_ip))                                                                              \
    X(sizeof(web_style_paths))                                                                     \
    X(offsetof(cgi_form, log_ip))                                                                  \
    X(offsetof(charge_info, year))                                                                 \
    X(offsetof(charge_info, total_flow))                                                           \
    X(offsetof(time_union, groups))                                                                \
    X(offsetof(ip_union, host_ip))                                                                 \
    X(offsetof(dst_ip, name))

#define CGI_LAYOUT_ITEM(expression) expression,

#endif
