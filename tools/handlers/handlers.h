// SPDX-License-Identifier: MIT
// The demonstration handlers behind the table in table.cpp.
#pragma once

#include <cgiruntime/cgi.h>

namespace demo {

// {"pairs":[{"name":..,"value":..},..]}: the form as the module parsed it.
int32_t echo(int32_t zero, cgi_form *form, char **page);
// The current user and the client address as the module saw them.
int32_t whoami(int32_t zero, cgi_form *form, char **page);
// A number, an address, a flag and a multi-value field read with the
// typed accessors, and what the module made of each.
int32_t values(int32_t zero, cgi_form *form, char **page);
// Every field of an access rule read from the request and printed back.
int32_t rule_check(int32_t zero, cgi_form *form, char **page);
// A hosts list ("host" pairs): how many arrived, and the last one.
int32_t sethosts(int32_t zero, cgi_form *form, char **page);
// Installs the uploaded web style (form value put_file) into the directories
// named by CGI_STYLE_LIVE_DIR and CGI_STYLE_BACKUP_DIR; answers err_no/err_msg.
int32_t set_style(int32_t zero, cgi_form *form, char **page);

} // namespace demo
