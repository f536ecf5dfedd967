// SPDX-License-Identifier: MIT
/* The response buffer, its cursor, the fixed header and the error table. */
#ifndef CGIRUNTIME_RESPONSE_H
#define CGIRUNTIME_RESPONSE_H

#include "api.h"

CGI_BEGIN_DECLS

#define CGI_BUF_SIZE 16384
#define CGI_ERR_ROWS 58

/* A handler that prints points p_cgi_buf into cgi_buf and sets cgi_len to
 * the room from there to the end of cgi_buf before its first fragment. */
CGI_API extern char cgi_buf[CGI_BUF_SIZE];
CGI_API extern char *p_cgi_buf;
CGI_API extern int32_t cgi_len;
CGI_API extern int32_t copy_len;
CGI_API extern uint32_t snprintf_len;

/* The header block that begins every reply, after the status line. */
CGI_API extern const char *html_mime_type_text;

typedef struct cgi_err_entry {
    int32_t err_no;
    char err_msg[64];
} cgi_err_entry;

/* Row n holds error number n; row 57 holds -1 and ends the table. */
CGI_API extern const cgi_err_entry cgi_err[CGI_ERR_ROWS];

CGI_API int32_t igd_err_2_cgi_err(int32_t code);
CGI_API int32_t cgi_action_2_igd_action(int32_t action);

/* Exported for the platform; the module never reads or writes it. */
CGI_API extern uint32_t ACL_MODE_E;

CGI_END_DECLS

#endif
