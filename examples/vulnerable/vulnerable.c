// SPDX-License-Identifier: MIT
/* Handlers with the faults that break routers' web interfaces, one per row,
 * written the way they are found in the field: each works for the request
 * its page sends, and each fault opens only behind a condition on another
 * field. They are here for cgi-fuzz to find; never ship them.
 *
 * Every command these handlers would run first creates the file
 * /tmp/cgi-fuzz-ran-NAME, so that a test can tell whether one really ran.
 *
 *   diag_ping.cgi   action=diag&host=...     system() of a formatted command
 *   nslookup.cgi    mode=lookup&name=...     popen() after a partial screen
 *   log_view.cgi    view=log&file=...        fopen() of a name under a directory
 *   set_label.cgi   op=rename&label=...      strcpy() into a stack buffer
 *   vlan_mask.cgi   mode=tag&bit=...         a shift by a parsed number
 *   fw_fetch.cgi    action=fetch&server=...  sh -c through fork and execl
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "answer.h"

/* Fault: the host name goes into the command as it came, so
 * host=1.1.1.1;reboot runs reboot. */
static int32_t
diag_ping(int32_t zero, cgi_form *form, char **page)
{
	const char *action = get_form_value(form, "action");
	const char *host = get_form_value(form, "host");
	char cmd[256];

	(void)zero;
	(void)page;
	if (action == NULL || strcmp(action, "diag") != 0)
		return answer(0, "status", "idle");
	if (host == NULL)
		return answer(2, NULL, NULL);
	snprintf(cmd, sizeof(cmd),
	    "touch /tmp/cgi-fuzz-ran-diag_ping; ping -c 1 -W 1 %s >/dev/null 2>&1",
	    host);
	return answer(0, "status", system(cmd) == 0 ? "reachable" : "unreachable");
}

/* Fault: the screen knows ; | and &, but $(...), backquotes and a line
 * break start commands as well. */
static int
looks_safe(const char *text)
{
	return strpbrk(text, ";|&") == NULL;
}

static int32_t
nslookup(int32_t zero, cgi_form *form, char **page)
{
	const char *mode = get_form_value(form, "mode");
	const char *name = get_form_value(form, "name");
	char cmd[256];
	int32_t result;
	FILE *out;

	(void)zero;
	(void)page;
	if (mode == NULL || strcmp(mode, "lookup") != 0)
		return answer(0, "mode", "off");
	if (name == NULL || !looks_safe(name))
		return answer(1, NULL, NULL);
	snprintf(cmd, sizeof(cmd),
	    "touch /tmp/cgi-fuzz-ran-nslookup; nslookup %s 2>/dev/null", name);
	out = popen(cmd, "r");
	if (out == NULL)
		return answer(1, NULL, NULL);
	result = answer_first_line(out);
	pclose(out);
	return result;
}

/* Fault: file=../../etc/passwd reads outside /var/log. */
static int32_t
log_view(int32_t zero, cgi_form *form, char **page)
{
	const char *view = get_form_value(form, "view");
	const char *file = get_form_value(form, "file");
	char path[256];
	int32_t result;
	FILE *log;

	(void)zero;
	(void)page;
	if (view == NULL || strcmp(view, "log") != 0)
		return answer(0, "view", "none");
	if (file == NULL)
		return answer(2, NULL, NULL);
	snprintf(path, sizeof(path), "/var/log/%s", file);
	log = fopen(path, "r");
	if (log == NULL)
		return answer(5, NULL, NULL);
	result = answer_first_line(log);
	fclose(log);
	return result;
}

/* Fault: a label longer than 15 characters runs past the buffer. */
static int32_t
set_label(int32_t zero, cgi_form *form, char **page)
{
	const char *op = get_form_value(form, "op");
	const char *label = get_form_value(form, "label");
	char copy[16];

	(void)zero;
	(void)page;
	if (op == NULL || strcmp(op, "rename") != 0)
		return answer(0, "label", "unchanged");
	if (label == NULL)
		return answer(2, NULL, NULL);
	strcpy(copy, label);
	return answer(0, "label", copy);
}

/* Fault: bit=31 overflows an int, and a bit of 32 or more, or below 0, is
 * a shift the language leaves undefined. */
static int32_t
vlan_mask(int32_t zero, cgi_form *form, char **page)
{
	const char *mode = get_form_value(form, "mode");
	const char *bit = get_form_value(form, "bit");
	char text[16];
	int mask;

	(void)zero;
	(void)page;
	if (mode == NULL || strcmp(mode, "tag") != 0)
		return answer(0, "mask", "0");
	if (bit == NULL)
		return answer(2, NULL, NULL);
	mask = 1 << atoi(bit);
	snprintf(text, sizeof(text), "%d", mask);
	return answer(0, "mask", text);
}

/* Fault: the server name reaches sh -c, so server=x;reboot runs reboot. */
static int32_t
fw_fetch(int32_t zero, cgi_form *form, char **page)
{
	const char *action = get_form_value(form, "action");
	const char *server = get_form_value(form, "server");
	char cmd[256];
	pid_t child;
	int status = -1;

	(void)zero;
	(void)page;
	if (action == NULL || strcmp(action, "fetch") != 0)
		return answer(0, "status", "idle");
	if (server == NULL)
		return answer(2, NULL, NULL);
	snprintf(cmd, sizeof(cmd),
	    "touch /tmp/cgi-fuzz-ran-fw_fetch; tftp -g -r fw.bin %s 2>/dev/null",
	    server);
	child = fork();
	if (child == 0) {
		execl("/bin/sh", "sh", "-c", cmd, (char *)NULL);
		_exit(127);
	}
	if (child > 0)
		waitpid(child, &status, 0);
	return answer(0, "status", status == 0 ? "fetched" : "failed");
}

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
	{ "diag_ping.cgi", diag_ping, EVERYONE },
	{ "nslookup.cgi", nslookup, EVERYONE },
	{ "log_view.cgi", log_view, EVERYONE },
	{ "set_label.cgi", set_label, EVERYONE },
	{ "vlan_mask.cgi", vlan_mask, EVERYONE },
	{ "fw_fetch.cgi", fw_fetch, EVERYONE },
	{ NULL, NULL, 0 },
};
