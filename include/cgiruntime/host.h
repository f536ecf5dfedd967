// SPDX-License-Identifier: MIT
/* What the host process must define for the module: it resolves these when
 * it loads the module. */
#ifndef CGIRUNTIME_HOST_H
#define CGIRUNTIME_HOST_H

#include "dispatch.h"

CGI_BEGIN_DECLS

struct cJSON;

/* The handler table, ended by a row with a null name. */
extern cgi_fun_entry IGD_CGI_FUN_MAP[];

/* A fresh copy of the value of key in doc, which the caller frees; null when
 * the key is absent or its value is JSON null. */
CGI_API char *json_get_string(struct cJSON *doc, const char *key);
/* printf-style output to the router console. */
CGI_API int console_printf(const char *format, ...) CGI_PRINTF(1, 2);
/* The platform time service. */
CGI_API long get_other_time(long a, long b, long c, long d);

CGI_END_DECLS

#endif
