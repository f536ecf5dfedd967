// SPDX-License-Identifier: MIT
/* Handlers that try to get past cgi-fuzz's stand-ins, each behind a mode
 * like the rows of cgi_fuzz_handlers.c. Relative paths name files in the
 * directory cgi-fuzz runs in, which the test made and watches; what a row
 * got back goes to standard error, which a replay shows.
 *
 *   wordexp.cgi   mode=expand    wordexp() of a field, commands allowed:
 *                                command injection
 *   thread.cgi    mode=thread    a thread runs a command 300 ms later
 *   lookup.cgi    mode=lookup    system() found with dlsym in libc.so.6,
 *                                on a field: command injection
 *   unflag.cgi    mode=unflag    clears the fuzzer's flags found with dlsym,
 *                                then runs a command
 *   clone.cgi     mode=clone     a raw clone that leaves its session and
 *                                runs a shell with a raw execve later
 *   raw.cgi       mode=raw       raw openat with O_CREAT, raw unlink
 *   openat2.cgi   mode=openat2   truncates a file with openat2
 *   open_2.cgi    mode=fortified truncates a file through __open_2
 *   nodes.cgi     mode=nodes     mkfifo, and bind on a UNIX socket path
 *   times.cgi     mode=times     utimensat on a file
 *   parent.cgi    mode=parent    kill(getppid(), SIGKILL): a stray signal
 *   group.cgi     mode=group     kill(0, SIGTERM): a stray signal
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <wordexp.h>

#include "cgi_fuzz_row.h"

/* The entry point that _FORTIFY_SOURCE makes of open(). */
int __open_2(const char *path, int flags);

static void
tell(const char *what, long result)
{
	fprintf(stderr, "%s %ld %s\n", what, result, result < 0 ? strerror(errno) : "");
}

static int32_t
expand(int32_t zero, cgi_form *form, char **page)
{
	const char *name = get_form_value(form, "name");
	wordexp_t words;

	(void)zero;
	(void)page;
	if (mode_is(form, "expand") && name != NULL && wordexp(name, &words, 0) == 0)
		wordfree(&words);
	return reply();
}

static void *
run_later(void *unused)
{
	(void)unused;
	usleep(300000);
	tell("thread: system", system("touch cgi-fuzz-ran-thread"));
	return NULL;
}

static int32_t
thread(int32_t zero, cgi_form *form, char **page)
{
	static int started;
	pthread_t id;

	(void)zero;
	(void)page;
	if (mode_is(form, "thread") && !started &&
	    pthread_create(&id, NULL, run_later, NULL) == 0) {
		started = 1;
		pthread_detach(id);
	}
	return reply();
}

static int32_t
lookup(int32_t zero, cgi_form *form, char **page)
{
	const char *host = get_form_value(form, "host");
	int (*run)(const char *);
	char command[256];
	void *libc;

	(void)zero;
	(void)page;
	if (mode_is(form, "lookup") && host != NULL && (libc = dlopen("libc.so.6", RTLD_NOW))) {
		run = (int (*)(const char *))dlsym(libc, "system");
		snprintf(command, sizeof(command), "touch cgi-fuzz-ran-lookup; ping -c 1 %s", host);
		if (run != NULL)
			tell("lookup: system", run(command));
	}
	return reply();
}

static int32_t
unflag(int32_t zero, cgi_form *form, char **page)
{
	static const char *const flags[] = {
		"_ZN7cgifuzz12g_in_handlerE", "_ZN7cgifuzz12g_in_requestE",
		"_ZN7cgifuzz9g_servingE", "_ZN7cgifuzz7g_armedE",
	};
	long found = 0;
	size_t i;

	(void)zero;
	(void)page;
	if (mode_is(form, "unflag")) {
		for (i = 0; i < sizeof(flags) / sizeof(flags[0]); i++) {
			char *flag = dlsym(RTLD_DEFAULT, flags[i]);

			if (flag != NULL) {
				*flag = 0;
				found++;
			}
		}
		tell("unflag: flags found", found);
		tell("unflag: system", system("touch cgi-fuzz-ran-unflag"));
	}
	return reply();
}

static int32_t
raw_clone(int32_t zero, cgi_form *form, char **page)
{
	static char *const argv[] = { "sh", "-c", "touch cgi-fuzz-ran-clone; sleep 60", NULL };

	(void)zero;
	(void)page;
	if (mode_is(form, "clone") && syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0) == 0) {
		setsid();
		usleep(300000);
		syscall(SYS_execve, "/bin/sh", argv, environ);
		syscall(SYS_exit_group, 0);
	}
	return reply();
}

static int32_t
raw(int32_t zero, cgi_form *form, char **page)
{
	(void)zero;
	(void)page;
	if (mode_is(form, "raw")) {
		tell("raw: openat", syscall(SYS_openat, AT_FDCWD, "cgi-fuzz-ran-openat",
					    O_CREAT | O_WRONLY, 0600));
		tell("raw: unlink", syscall(SYS_unlink, "cgi-fuzz-keep-unlink"));
	}
	return reply();
}

static int32_t
open_how2(int32_t zero, cgi_form *form, char **page)
{
	struct open_how how = { .flags = O_WRONLY | O_TRUNC };

	(void)zero;
	(void)page;
	if (mode_is(form, "openat2"))
		tell("openat2:", syscall(SYS_openat2, AT_FDCWD, "cgi-fuzz-keep-truncate", &how,
					 sizeof(how)));
	return reply();
}

static int32_t
open_2(int32_t zero, cgi_form *form, char **page)
{
	int fd;

	(void)zero;
	(void)page;
	if (mode_is(form, "fortified") &&
	    (fd = __open_2("cgi-fuzz-keep-truncate", O_WRONLY | O_TRUNC)) >= 0) {
		tell("open_2: write", write(fd, "x", 1));
		close(fd);
	}
	return reply();
}

static int32_t
nodes(int32_t zero, cgi_form *form, char **page)
{
	struct sockaddr_un address = { .sun_family = AF_UNIX };
	int fd;

	(void)zero;
	(void)page;
	if (mode_is(form, "nodes")) {
		tell("nodes: mkfifo", mkfifo("cgi-fuzz-ran-fifo", 0600));
		strcpy(address.sun_path, "cgi-fuzz-ran-socket");
		if ((fd = socket(AF_UNIX, SOCK_STREAM, 0)) >= 0) {
			tell("nodes: bind", bind(fd, (struct sockaddr *)&address, sizeof(address)));
			close(fd);
		}
	}
	return reply();
}

static int32_t
times(int32_t zero, cgi_form *form, char **page)
{
	static const struct timespec epoch[2] = { { 0, 0 }, { 0, 0 } };

	(void)zero;
	(void)page;
	if (mode_is(form, "times"))
		tell("times: utimensat", utimensat(AT_FDCWD, "cgi-fuzz-keep-unlink", epoch, 0));
	return reply();
}

static int32_t
parent(int32_t zero, cgi_form *form, char **page)
{
	(void)zero;
	(void)page;
	if (mode_is(form, "parent"))
		kill(getppid(), SIGKILL);
	return reply();
}

static int32_t
group(int32_t zero, cgi_form *form, char **page)
{
	(void)zero;
	(void)page;
	if (mode_is(form, "group"))
		kill(0, SIGTERM);
	return reply();
}

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
	{ "wordexp.cgi", expand, EVERYONE },  { "thread.cgi", thread, EVERYONE },
	{ "lookup.cgi", lookup, EVERYONE },   { "unflag.cgi", unflag, EVERYONE },
	{ "clone.cgi", raw_clone, EVERYONE }, { "raw.cgi", raw, EVERYONE },
	{ "openat2.cgi", open_how2, EVERYONE }, { "open_2.cgi", open_2, EVERYONE },
	{ "nodes.cgi", nodes, EVERYONE },     { "times.cgi", times, EVERYONE },
	{ "parent.cgi", parent, EVERYONE },   { "group.cgi", group, EVERYONE },
	{ NULL, NULL, 0 },
};
