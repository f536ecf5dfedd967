// SPDX-License-Identifier: MIT
/* The request entry, the current user and the handler table. */
#ifndef CGIRUNTIME_DISPATCH_H
#define CGIRUNTIME_DISPATCH_H

#include "form.h"

CGI_BEGIN_DECLS

typedef struct cgi_user {
    char name[32];
    int32_t perm;
    int32_t check_type;
} cgi_user;

/* A handler gets 0, the request's form and a page slot that starts null. */
typedef int32_t (*cgi_handler)(int32_t zero, cgi_form *form, char **page);

/* One row of the host's table; a row with a null name ends the table.
 * Bit n of perm_mask lets users whose perm is n run the handler. */
typedef struct cgi_fun_entry {
    const char *name;
    cgi_handler handler;
    uint32_t perm_mask;
} cgi_fun_entry;

/* IGD_CgiCall's result when no row has the name. */
#define CGI_NOT_IMPLEMENTED ((int32_t)0xFFFF1001)

CGI_API extern cgi_user cgi_cur_user;
CGI_API extern uint32_t cgi_perm_flag;

CGI_API char *get_cgi_env(const char *name);
CGI_API void index_next_char(const char *text, char c, int32_t *index);
CGI_API int32_t IGD_CgiCall(const char *name, cgi_form *form, void *unused);
CGI_API cgi_handler IGD_GetCgiHandler(const char *name);

/* The module's entry point, found by the host with dlsym(handle, "main"):
 * argv[0] is the request path, argv[1] the body text or null. */
typedef int (*cgi_main_fn)(int argc, char **argv);

CGI_END_DECLS

#endif
