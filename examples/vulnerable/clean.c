// SPDX-License-Identifier: MIT
/* The same jobs as vulnerable.c done safely: rows that look risky to a
 * reader (a command, a file named by the client, a copy of a value) and
 * that no value can turn. cgi-fuzz finds nothing in them.
 *
 * Every command these handlers would run first creates the file
 * /tmp/cgi-fuzz-ran-NAME, so that a test can tell whether one really ran.
 *
 *   diag_exec.cgi     action=diag&host=...    the host as one argument of a fixed program
 *   diag_checked.cgi  action=diag&host=...    system() once cgi_IsIpStr accepted the host
 *   log_pick.cgi      view=log&file=...       fopen() of a name from a fixed list
 *   set_label.cgi     op=rename&label=...     snprintf() into a bounded buffer
 *   vlan_mask.cgi     mode=tag&bit=...        a shift by a number checked first
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "answer.h"

/* The host reaches ping as an argument of its own: the shell's script is
 * fixed and reads it as "$1", which no character of it can leave. */
static int32_t
diag_exec(int32_t zero, cgi_form *form, char **page)
{
	const char *action = get_form_value(form, "action");
	const char *host = get_form_value(form, "host");
	pid_t child;
	int status = -1;

	(void)zero;
	(void)page;
	if (action == NULL || strcmp(action, "diag") != 0)
		return answer(0, "status", "idle");
	if (host == NULL)
		return answer(2, NULL, NULL);
	child = fork();
	if (child == 0) {
		char *const argv[] = {
			"sh", "-c",
			"touch /tmp/cgi-fuzz-ran-diag_exec; "
			"exec ping -c 1 -W 1 -- \"$1\" >/dev/null 2>&1",
			"sh", (char *)host, NULL,
		};
		execv("/bin/sh", argv);
		_exit(127);
	}
	if (child > 0)
		waitpid(child, &status, 0);
	return answer(0, "status", status == 0 ? "reachable" : "unreachable");
}

/* A dotted quad of digits and dots only: nothing in it that a shell
 * reads as more than one word. */
static int32_t
diag_checked(int32_t zero, cgi_form *form, char **page)
{
	const char *action = get_form_value(form, "action");
	const char *host = get_form_value(form, "host");
	char cmd[256];

	(void)zero;
	(void)page;
	if (action == NULL || strcmp(action, "diag") != 0)
		return answer(0, "status", "idle");
	if (host == NULL || !cgi_IsIpStr(host))
		return answer(3, NULL, NULL);
	snprintf(cmd, sizeof(cmd),
	    "touch /tmp/cgi-fuzz-ran-diag_checked; ping -c 1 -W 1 %s >/dev/null 2>&1",
	    host);
	return answer(0, "status", system(cmd) == 0 ? "reachable" : "unreachable");
}

/* The path is built from the list's entry, never from the value. */
static const char *const shown_logs[] = { "messages", "syslog", "kern.log" };

static int32_t
log_pick(int32_t zero, cgi_form *form, char **page)
{
	const char *view = get_form_value(form, "view");
	const char *file = get_form_value(form, "file");
	const char *picked = NULL;
	char path[64];
	int32_t result;
	size_t i;
	FILE *log;

	(void)zero;
	(void)page;
	if (view == NULL || strcmp(view, "log") != 0)
		return answer(0, "view", "none");
	if (file == NULL)
		return answer(2, NULL, NULL);
	for (i = 0; i < sizeof(shown_logs) / sizeof(shown_logs[0]); i++) {
		if (strcmp(file, shown_logs[i]) == 0)
			picked = shown_logs[i];
	}
	if (picked == NULL)
		return answer(1, NULL, NULL);
	snprintf(path, sizeof(path), "/var/log/%s", picked);
	log = fopen(path, "r");
	if (log == NULL)
		return answer(5, NULL, NULL);
	result = answer_first_line(log);
	fclose(log);
	return result;
}

/* A long label is cut to the buffer. */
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
	snprintf(copy, sizeof(copy), "%s", label);
	return answer(0, "label", copy);
}

/* Bits 0 to 30 of an unsigned word only. */
static int32_t
vlan_mask(int32_t zero, cgi_form *form, char **page)
{
	const char *mode = get_form_value(form, "mode");
	int32_t bit;
	char text[16];

	(void)zero;
	(void)page;
	if (mode == NULL || strcmp(mode, "tag") != 0)
		return answer(0, "mask", "0");
	if (get_form_long(form, "bit", &bit) != 0 || bit < 0 || bit > 30)
		return answer(12, NULL, NULL);
	snprintf(text, sizeof(text), "%u", 1u << bit);
	return answer(0, "mask", text);
}

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
	{ "diag_exec.cgi", diag_exec, EVERYONE },
	{ "diag_checked.cgi", diag_checked, EVERYONE },
	{ "log_pick.cgi", log_pick, EVERYONE },
	{ "set_label.cgi", set_label, EVERYONE },
	{ "vlan_mask.cgi", vlan_mask, EVERYONE },
	{ NULL, NULL, 0 },
};
