// SPDX-License-Identifier: MIT
/* The handler table the module looks CGI names up in. Bit n of a row's
 * mask admits users whose permission level is n. */
#include "example.h"

#define EVERYONE 0xFFFFFFFFu
#define ADMINISTRATORS (1u << 0)

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
	{ "forward.cgi", forward, EVERYONE },
	{ "lease.cgi", lease, EVERYONE },
	{ "schedule.cgi", schedule, ADMINISTRATORS },
	{ NULL, NULL, 0 },
};
