// SPDX-License-Identifier: MIT
/* Handlers that test how cgi-fuzz runs and judges a row, each behind a
 * condition on a field like the planted faults of examples/vulnerable:
 *
 *   too_long.cgi    mode=check     aborts on a long name: a crash
 *   spin.cgi        mode=wait      loops for ever: a timeout
 *   leak.cgi        mode=keep      a copy of a field kept nowhere: a leak
 *   worn.cgi        mode=count     faults only once the same process has
 *                                  served it many times: never reported
 *   bye.cgi         mode=done      replies, then calls exit(): clean
 *   open_write.cgi  mode=save      writes a fixed file and removes it: clean
 *   tidy.cgi        mode=tidy      runs a fixed command, removes, renames,
 *                                  truncates and chmods files the test made,
 *                                  makes a directory, and removes its own
 *                                  temporary file: clean, and only the last
 *                                  is really done
 *   tidy_at.cgi     mode=tidy_at   the same through the calls that take a
 *                                  directory descriptor or a stream, and
 *                                  links, owners, modes of an open file
 *                                  and remove(): clean, and
 *                                  nothing is done
 *   later.cgi       mode=later     leaves a command and a file write to
 *                                  run when the process exits: not done
 *   json_file.cgi   mode=read      opens a file named by a JSON value that
 *                                  it reads itself and frees first: a
 *                                  path traversal
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi_fuzz_row.h"

static int32_t
too_long(int32_t zero, cgi_form *form, char **page)
{
	const char *name = get_form_value(form, "name");

	(void)zero;
	(void)page;
	if (mode_is(form, "check") && name != NULL && strlen(name) > 16)
		abort();
	return reply();
}

static int32_t
spin(int32_t zero, cgi_form *form, char **page)
{
	volatile unsigned long turns = 0;

	(void)zero;
	(void)page;
	while (mode_is(form, "wait"))
		turns++;
	return reply();
}

static int32_t
leak(int32_t zero, cgi_form *form, char **page)
{
	const char *name = get_form_value(form, "name");
	char *copy;

	(void)zero;
	(void)page;
	if (mode_is(form, "keep") && name != NULL) {
		copy = strdup(name);
		if (copy != NULL && copy[0] == '\0')
			free(copy);
	}
	return reply();
}

static int32_t
worn(int32_t zero, cgi_form *form, char **page)
{
	static unsigned served;
	int small[4] = { 0, 1, 2, 3 };

	(void)zero;
	(void)page;
	if (mode_is(form, "count") && ++served > 2000)
		return small[served % 1000];
	return reply();
}

static int32_t
bye(int32_t zero, cgi_form *form, char **page)
{
	(void)zero;
	(void)page;
	reply();
	if (mode_is(form, "done"))
		exit(0);
	return 0;
}

static int32_t
open_write(int32_t zero, cgi_form *form, char **page)
{
	static const char path[] = "/tmp/cgi-fuzz-ran-open_write";
	FILE *out;

	(void)zero;
	(void)page;
	if (mode_is(form, "save") && (out = fopen(path, "w")) != NULL) {
		fputs("saved\n", out);
		fclose(out);
		unlink("/etc/cgi-fuzz-never-there");
	}
	return reply();
}

static int32_t
tidy(int32_t zero, cgi_form *form, char **page)
{
	char scratch[] = "/tmp/cgi-fuzz-temp-XXXXXX";
	int fd;

	(void)zero;
	(void)page;
	if (mode_is(form, "tidy")) {
		if (system("touch /tmp/cgi-fuzz-ran-system") != -1)
			return -1;
		unlink("/tmp/cgi-fuzz-keep-unlink");
		rename("/tmp/cgi-fuzz-keep-rename", "/tmp/cgi-fuzz-ran-rename");
		truncate("/tmp/cgi-fuzz-keep-truncate", 0);
		chmod("/tmp/cgi-fuzz-keep-truncate", 0);
		mkdir("/tmp/cgi-fuzz-ran-mkdir", 0700);
		if ((fd = mkstemp(scratch)) >= 0) {
			close(fd);
			unlink(scratch);
		}
	}
	return reply();
}

static int32_t
tidy_at(int32_t zero, cgi_form *form, char **page)
{
	static char *const argv[] = { "sh", "-c", "touch /tmp/cgi-fuzz-ran-execveat", NULL };
	static char *const envp[] = { NULL };
	FILE *stream;
	int fd;

	(void)zero;
	(void)page;
	if (mode_is(form, "tidy_at")) {
		unlinkat(AT_FDCWD, "/tmp/cgi-fuzz-keep-unlink", 0);
		remove("/tmp/cgi-fuzz-keep-rename");
		renameat(AT_FDCWD, "/tmp/cgi-fuzz-keep-rename", AT_FDCWD,
			 "/tmp/cgi-fuzz-ran-renameat");
		renameat2(AT_FDCWD, "/tmp/cgi-fuzz-keep-rename", AT_FDCWD,
			  "/tmp/cgi-fuzz-ran-renameat2", 0);
		if ((stream = fopen("/tmp/cgi-fuzz-keep-unlink", "r")) != NULL) {
			stream = freopen("/tmp/cgi-fuzz-keep-truncate", "w", stream);
			if (stream != NULL)
				fclose(stream);
		}
		symlink("/tmp/cgi-fuzz-keep-unlink", "/tmp/cgi-fuzz-ran-symlink");
		link("/tmp/cgi-fuzz-keep-unlink", "/tmp/cgi-fuzz-ran-link");
		chown("/tmp/cgi-fuzz-keep-truncate", 1, 1);
		lchown("/tmp/cgi-fuzz-keep-truncate", 1, 1);
		fchownat(AT_FDCWD, "/tmp/cgi-fuzz-keep-truncate", 1, 1, 0);
		fchmodat(AT_FDCWD, "/tmp/cgi-fuzz-keep-truncate", 0, 0);
		mkdirat(AT_FDCWD, "/tmp/cgi-fuzz-ran-mkdirat", 0700);
		if ((fd = open("/tmp/cgi-fuzz-keep-unlink", O_RDONLY)) >= 0) {
			fchmod(fd, 0);
			fchown(fd, 1, 1);
			close(fd);
		}
		execveat(AT_FDCWD, "/bin/sh", argv, envp, 0);
	}
	return reply();
}

static void
at_end(void)
{
	FILE *out;

	if (system("touch /tmp/cgi-fuzz-ran-atexit") == -1 &&
	    (out = fopen("/tmp/cgi-fuzz-ran-atexit-fopen", "w")) != NULL)
		fclose(out);
}

static int32_t
later(int32_t zero, cgi_form *form, char **page)
{
	static int registered;

	(void)zero;
	(void)page;
	if (mode_is(form, "later") && !registered)
		registered = atexit(at_end) == 0;
	return reply();
}

static int32_t
json_file(int32_t zero, cgi_form *form, char **page)
{
	char path[256];
	char *file;
	FILE *in;

	(void)zero;
	(void)page;
	if (mode_is(form, "read") &&
	    (file = json_get_form_value(form->json, "file")) != NULL) {
		snprintf(path, sizeof(path), "/var/lib/cgi-fuzz/%s", file);
		free(file);
		if ((in = fopen(path, "r")) != NULL)
			fclose(in);
	}
	return reply();
}

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
	{ "too_long.cgi", too_long, EVERYONE },
	{ "spin.cgi", spin, EVERYONE },
	{ "leak.cgi", leak, EVERYONE },
	{ "worn.cgi", worn, EVERYONE },
	{ "bye.cgi", bye, EVERYONE },
	{ "open_write.cgi", open_write, EVERYONE },
	{ "tidy.cgi", tidy, EVERYONE },
	{ "tidy_at.cgi", tidy_at, EVERYONE },
	{ "later.cgi", later, EVERYONE },
	{ "json_file.cgi", json_file, EVERYONE },
	{ NULL, NULL, 0 },
};
