// SPDX-License-Identifier: MIT
/* Compiled as C: the public headers must serve C handlers as they are. */
#include <cgiruntime/cgi.h>

#include "record_layout.h"

/* The shared records as a C compiler lays them out, for the C++ side to
 * compare with its own. */
const size_t cgi_c_record_layout[] = {CGI_RECORD_LAYOUT(CGI_LAYOUT_ITEM)};

/* A C handler as a firmware engineer would write one. */
int32_t cgi_c_handler(int32_t zero, cgi_form *form, char **page) {
    (void)zero;
    (void)page;
    const char *value = get_form_value(form, "name");
    return value != NULL && cgi_NameCheck(value) ? 0 : 2;
}
