// SPDX-License-Identifier: MIT
/* A library that links the module and uses it, but defines no handler
 * table: what a handler library is before its table is written. */
#include <cgiruntime/cgi.h>

int no_table_lookup(void);

int no_table_lookup(void) {
    return IGD_GetCgiHandler("x.cgi") != NULL;
}
