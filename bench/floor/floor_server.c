// SPDX-License-Identifier: MIT
// The floor of a server in cgi-host's shape: what one process per request
// costs with nothing else done. Front threads accept a connection, read
// the request, and hand a socketpair end and a status pipe to a pre-forked
// launcher over SCM_RIGHTS; the launcher forks a child per request, which
// writes a fixed 200-byte reply and ends; the launcher reports the wait
// status on the pipe, and the front relays the reply to the client. As
// many launchers take requests from the socket as cgi-host's launcher and
// its helpers at most: one per processor it may run on, up to four.
//   floor-server THREADS   (prints "listening on PORT", serves 127.0.0.1)
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define REPLY_SIZE 200
static char reply[REPLY_SIZE + 1];
static int listener, control[2];

static void make_reply(void) {
    const char *head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                       "Content-Length: ";
    size_t body = REPLY_SIZE - strlen(head) - 3 - 4; // three digits, two CRLFs
    int n = snprintf(reply, sizeof reply, "%s%zu\r\n\r\n", head, body);
    memset(reply + n, 'x', REPLY_SIZE - (size_t)n);
}

// The launcher: a child per request on the socket, a status per child.
static void launcher(void) {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, NULL);
    int children = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    struct { pid_t pid; int status_fd; } running[4096];
    size_t count = 0;
    for (;;) {
        struct pollfd fds[2] = {{control[1], POLLIN, 0}, {children, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents) {
            struct signalfd_siginfo info;
            if (read(children, &info, sizeof info) < 0) {
                // nothing pending after all
            }
            int status;
            pid_t pid;
            while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
                for (size_t i = 0; i < count; ++i) {
                    if (running[i].pid == pid) {
                        if (write(running[i].status_fd, &status, sizeof status) < 0) {
                            // the front gave up
                        }
                        close(running[i].status_fd);
                        running[i] = running[--count];
                        break;
                    }
                }
            }
        }
        if (fds[0].revents) {
            char byte;
            int got[2];
            char space[CMSG_SPACE(sizeof got)];
            struct iovec iov = {&byte, 1};
            struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = space,
                                 .msg_controllen = sizeof space};
            if (recvmsg(control[1], &msg, MSG_CMSG_CLOEXEC) <= 0) {
                _exit(0);
            }
            memcpy(got, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof got);
            pid_t pid = count < 4096 ? fork() : -1;
            if (pid == 0) {
                ssize_t ignored = write(got[0], reply, REPLY_SIZE);
                (void)ignored;
                _exit(0);
            }
            close(got[0]);
            if (pid > 0) {
                running[count].pid = pid;
                running[count++].status_fd = got[1];
            } else {
                close(got[1]);
            }
        }
    }
}

// Reads up to the end of the request's head and its Content-Length body.
static int read_request(int fd) {
    char buf[8192];
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, buf + have, sizeof buf - 1 - have);
        if (n <= 0) {
            return -1;
        }
        have += (size_t)n;
        buf[have] = '\0';
        char *end = strstr(buf, "\r\n\r\n");
        if (end != NULL) {
            char *length = strcasestr(buf, "\r\nContent-Length:");
            size_t body = length != NULL && length < end ? strtoul(length + 17, NULL, 10) : 0;
            if (have >= (size_t)(end + 4 - buf) + body) {
                return 0;
            }
        }
        if (have == sizeof buf - 1) {
            return -1;
        }
    }
}

static void serve(int client) {
    int pair[2], status[2];
    if (read_request(client) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return;
    }
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(pair[0]);
        close(pair[1]);
        return;
    }
    int give[2] = {pair[1], status[1]};
    char space[CMSG_SPACE(sizeof give)] = {0};
    char byte = 0;
    struct iovec iov = {&byte, 1};
    struct msghdr msg = {.msg_iov = &iov, .msg_iovlen = 1, .msg_control = space,
                         .msg_controllen = sizeof space};
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof give);
    memcpy(CMSG_DATA(c), give, sizeof give);
    ssize_t sent = sendmsg(control[0], &msg, MSG_NOSIGNAL);
    close(pair[1]);
    close(status[1]);
    int wait_status;
    if (sent == 1 && read(status[0], &wait_status, sizeof wait_status) == sizeof wait_status) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            if (write(client, buf, (size_t)n) != n) {
                break;
            }
        }
    }
    close(pair[0]);
    close(status[0]);
}

static void *front(void *unused) {
    (void)unused;
    for (;;) {
        int client = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (client >= 0) {
            serve(client);
            close(client);
        }
    }
    return NULL;
}

int main(int argc, char **argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 16;
    make_reply();
    signal(SIGPIPE, SIG_IGN);
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
        return 1;
    }
    cpu_set_t allowed;
    int launchers = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    for (int i = 0; i < (launchers < 4 ? launchers : 4); ++i) {
        if (fork() == 0) {
            close(control[0]);
            launcher();
        }
    }
    close(control[1]);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof addr;
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 1024) != 0 ||
        getsockname(listener, (struct sockaddr *)&addr, &size) != 0) {
        return 1;
    }
    printf("listening on %d\n", ntohs(addr.sin_port));
    fflush(stdout);
    for (int i = 1; i < threads; ++i) {
        pthread_t t;
        pthread_create(&t, NULL, front, NULL);
    }
    front(NULL);
}
