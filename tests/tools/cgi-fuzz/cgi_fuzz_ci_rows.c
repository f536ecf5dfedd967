// SPDX-License-Identifier: MIT
/* A row with two faults of one class at two places, for the reports a CI
 * job reads: built as is, and with -DFIXED as the release that fixed both.
 *
 *   two_faults.cgi  op=ping   host formatted into a command for system()
 *                   op=trace  host formatted into a command for popen()
 *
 * Every command starts with `touch /tmp/cgi-fuzz-ran-...`, so a test can
 * show that fuzzing ran none of them.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cgiruntime/cgi.h>

#define EVERYONE 0xFFFFFFFFu

/* The fixed release takes only a host name of letters, digits, dots and
 * dashes. */
static int
host_ok(const char *host)
{
#ifdef FIXED
	return host[0] != '\0' && host[strspn(host, "abcdefghijklmnopqrstuvwxyz"
	                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")] == '\0';
#else
	return host[0] != '\0';
#endif
}

static int32_t
two_faults(int32_t zero, cgi_form *form, char **page)
{
	const char *op = get_form_value(form, "op");
	const char *host = get_form_value(form, "host");
	char command[256];
	FILE *out;

	(void)zero;
	(void)page;
	if (op == NULL || host == NULL || !host_ok(host))
		return 0;
	if (strcmp(op, "ping") == 0) {
		snprintf(command, sizeof(command),
		         "touch /tmp/cgi-fuzz-ran-ping; ping -c 1 %s", host);
		if (system(command) == -1)
			return 0;
	} else if (strcmp(op, "trace") == 0) {
		snprintf(command, sizeof(command),
		         "touch /tmp/cgi-fuzz-ran-trace; traceroute %s", host);
		if ((out = popen(command, "r")) != NULL)
			pclose(out);
	}
	return 0;
}

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
	{ "two_faults.cgi", two_faults, EVERYONE },
	{ NULL, NULL, 0 },
};
