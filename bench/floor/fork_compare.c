// SPDX-License-Identifier: MIT
// What a request's process costs, by the way it is started: forks of a
// process that has loaded nothing (the floor's) and of one that has loaded
// the handler library and the module (the launcher's), the child writing a
// fixed reply or running the request through the module; and a new
// program per request (spawned-request, which loads them itself), started
// with vfork and exec or with posix_spawn. One request at a time, the
// ways taking turns in each round; prints a Markdown table of the medians
// of processor time (the parent's and its children's) per request.
//   fork-compare HANDLERS.so SPAWNED-REQUEST [REQUESTS] [ROUNDS]
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CLIENT_FD 31
#define MAX_ROUNDS 15

static const int kResultFd = 3;

extern char **environ;
typedef int (*main_fn)(int, char **);

static const char kPath[] = "/cgi-bin/rule_check.cgi";
static const char kBody[] =
    "protocol=tcp&start_port=80&timer_enable=0&user_type=1&wan_host_flag=all";
static const char kReply[] = "HTTP/1.1 200 OK\r\n\r\n";

enum way { FLOOR_FORK, LOADED_FORK_FIXED, LOADED_FORK_MODULE, VFORK_EXEC, SPAWN, WAYS };
static const char *const kWayNames[WAYS] = {
    "fork of a process that loaded nothing, the child writes a fixed reply",
    "fork of a process that loaded the handlers and the module, the child writes a fixed reply",
    "the same fork, the child runs the request through the module (cgi-launcher's way)",
    "vfork and exec of a program that loads them and runs the request",
    "posix_spawn of that program",
};

static double seconds_of(struct timeval t) {
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static double cpu_seconds(void) {
    struct rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds_of(self.ru_utime) + seconds_of(self.ru_stime) + seconds_of(children.ru_utime) +
           seconds_of(children.ru_stime);
}

static main_fn load_module(const char *handlers) {
    if (dlopen(handlers, RTLD_NOW | RTLD_GLOBAL) == NULL) {
        return NULL;
    }
    void *module = dlopen(CGI_MODULE_SONAME, RTLD_NOW | RTLD_NOLOAD);
    return module != NULL ? (main_fn)dlsym(module, "main") : NULL;
}

static pid_t start_one(enum way way, main_fn module_main, char **spawn_argv) {
    pid_t pid = -1;
    if (way == VFORK_EXEC) {
        pid = vfork();
        if (pid == 0) {
            execv(spawn_argv[0], spawn_argv);
            _exit(127);
        }
    } else if (way == SPAWN) {
        if (posix_spawn(&pid, spawn_argv[0], NULL, NULL, spawn_argv, environ) != 0) {
            pid = -1;
        }
    } else {
        pid = fork();
        if (pid == 0) {
            if (way == LOADED_FORK_MODULE) {
                char *request[] = {(char *)kPath, NULL};
                module_main(1, request);
            } else {
                ssize_t ignored = write(CLIENT_FD, kReply, sizeof kReply - 1);
                (void)ignored;
            }
            _exit(0);
        }
    }
    return pid;
}

// Runs one way in this process: the processor time per request in µs,
// or a negative number when a request failed.
static double run_way(enum way way, const char *handlers, const char *spawned, int requests) {
    main_fn module_main = NULL;
    if (way == LOADED_FORK_FIXED || way == LOADED_FORK_MODULE) {
        module_main = load_module(handlers);
        if (module_main == NULL) {
            return -1;
        }
    }
    int body = memfd_create("body", 0);
    int sink = open("/dev/null", O_WRONLY);
    if (body < 0 || sink < 0 || write(body, kBody, sizeof kBody - 1) < 0 ||
        dup2(sink, CLIENT_FD) < 0 || dup2(sink, 1) < 0) {
        return -1;
    }
    char *spawn_argv[] = {(char *)spawned, (char *)handlers, (char *)kPath, NULL};
    const double start = cpu_seconds();
    for (int i = 0; i < requests; ++i) {
        lseek(body, 0, SEEK_SET);
        dup2(body, 0);
        int status = 0;
        pid_t pid = start_one(way, module_main, spawn_argv);
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return -1;
        }
    }
    return (cpu_seconds() - start) / requests * 1e6;
}

// Each way in a new process of this program, so that the ones that load
// nothing start from an image that has loaded nothing.
static double run_apart(const char *self, enum way way, char **argv) {
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    char way_text[4];
    snprintf(way_text, sizeof way_text, "%d", (int)way);
    char *child_argv[] = {(char *)self, "--way", way_text, argv[1], argv[2], argv[3], NULL};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], kResultFd);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, self, &actions, NULL, child_argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[64] = "";
    ssize_t n = failed == 0 ? read(out[0], text, sizeof text - 1) : -1;
    close(out[0]);
    if (pid > 0) {
        waitpid(pid, NULL, 0);
    }
    return n > 0 ? atof(text) : -1;
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "--way") == 0) {
        double us = run_way((enum way)atoi(argv[2]), argv[3], argv[4], atoi(argv[5]));
        // On a descriptor of its own: the module may write diagnostics on 2.
        dprintf(kResultFd, "%.1f\n", us);
        return us < 0;
    }
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: fork-compare HANDLERS.so SPAWNED-REQUEST [REQUESTS] [ROUNDS]\n");
        return 2;
    }
    int requests = argc > 3 ? atoi(argv[3]) : 2000;
    int rounds = argc > 4 ? atoi(argv[4]) : 3;
    if (requests < 1 || rounds < 1 || rounds > MAX_ROUNDS) {
        fprintf(stderr, "fork-compare: 1 to %d rounds of at least one request\n", MAX_ROUNDS);
        return 2;
    }
    char count[16];
    snprintf(count, sizeof count, "%d", requests);
    char *way_argv[] = {argv[0], argv[1], argv[2], count};
    double us[WAYS][MAX_ROUNDS];
    for (int round = 0; round < rounds; ++round) {
        for (int way = 0; way < WAYS; ++way) {
            us[way][round] = run_apart("/proc/self/exe", (enum way)way, way_argv);
            if (us[way][round] < 0) {
                fprintf(stderr, "fork-compare: %s failed\n", kWayNames[way]);
                return 1;
            }
        }
    }
    printf("A request's process by the way it starts: %d requests one at a time, %d rounds in "
           "which the ways take turns; medians.\n\n",
           requests, rounds);
    printf("| way | CPU µs per request |\n|---|---:|\n");
    for (int way = 0; way < WAYS; ++way) {
        qsort(us[way], (size_t)rounds, sizeof us[way][0], by_value);
        printf("| %s | %.0f |\n", kWayNames[way], us[way][rounds / 2]);
    }
    return 0;
}
