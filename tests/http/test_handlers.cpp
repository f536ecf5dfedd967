// SPDX-License-Identifier: MIT
// A handler library of the HTTP tests, loaded with cgi-host --handlers as a
// user's own library is: it links the module only. Its handlers report what
// a child process looks like to a handler, misbehave on purpose, take
// their time, write a lot or leave processes behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cgiruntime/cgi.h>

namespace {

constexpr int kClientFd = CGI_CLIENT_FD;

void send(const std::string &body) {
    std::string reply = html_mime_type_text;
    reply += body;
    const char *p = reply.data();
    size_t left = reply.size();
    while (left > 0) {
        ssize_t n = write(kClientFd, p, left);
        if (n <= 0) {
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

const char *kind(mode_t mode) {
    return S_ISREG(mode)    ? "file"
           : S_ISSOCK(mode) ? "socket"
           : S_ISFIFO(mode) ? "pipe"
           : S_ISCHR(mode)  ? "char"
                            : "other";
}

// {"fds":"0:file 1:pipe ...","stdin_seekable":"1","stdin_size":"N","cloexec31":"1"}
int32_t fds(int32_t, cgi_form *, char **) {
    std::string list;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) == 0) {
            list += list.empty() ? "" : " ";
            list += std::to_string(fd) + ":" + kind(st.st_mode);
        }
    }
    off_t size = lseek(0, 0, SEEK_END);
    int flags = fcntl(kClientFd, F_GETFD);
    send(R"({"fds":")" + list + R"(","stdin_seekable":")" + (size >= 0 ? "1" : "0") +
         R"(","stdin_size":")" + std::to_string(size) + R"(","cloexec31":")" +
         ((flags & FD_CLOEXEC) != 0 ? "1" : "0") + R"("})");
    return 0;
}

// The signal masks of /proc/self/status: blocked, ignored, caught.
int32_t signals(int32_t, cgi_form *, char **) {
    std::string masks;
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        for (const char *key : {"SigBlk", "SigIgn", "SigCgt"}) {
            size_t n = std::strlen(key);
            if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
                std::string value = line + n + 1;
                value.erase(0, value.find_first_not_of(" \t"));
                value.erase(value.find_last_not_of(" \t\n") + 1);
                masks +=
                    std::string(masks.empty() ? "" : ",") + "\"" + key + "\":\"" + value + "\"";
            }
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    send("{" + masks + "}");
    return 0;
}

// Sends the start of a reply, then dies of a segmentation fault.
int32_t crash(int32_t, cgi_form *, char **) {
    send(R"({"partial":)");
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    return 0;
}

// Sends its process id, then sleeps "ms" milliseconds and says so.
int32_t nap(int32_t, cgi_form *form, char **) {
    const char *ms = get_form_value(form, "ms");
    long wait = ms != nullptr ? std::atol(ms) : 0;
    std::string head = html_mime_type_text;
    head += R"({"pid":")" + std::to_string(getpid()) + R"(",)";
    ssize_t ignored = write(kClientFd, head.data(), head.size());
    (void)ignored;
    usleep(static_cast<useconds_t>(wait) * 1000);
    std::string tail = R"("slept":")" + std::to_string(wait) + R"("})";
    ignored = write(kClientFd, tail.data(), tail.size());
    return 0;
}

// Starts two sleepers and leaves them: one in its own process group, and
// one in a session of its own, forked by a process that then ends (a
// daemon's double fork). Sends their process ids, then sleeps "ms"
// milliseconds. Each sleeper keeps every descriptor it inherited.
int32_t leave_sleepers(int32_t, cgi_form *form, char **) {
    pid_t in_group = fork();
    if (in_group == 0) {
        sleep(60);
        _exit(0);
    }
    int pids[2];
    if (pipe(pids) != 0) {
        return 1;
    }
    pid_t first = fork();
    if (first == 0) {
        setsid();
        pid_t daemon = fork();
        if (daemon == 0) {
            sleep(60);
            _exit(0);
        }
        ssize_t ignored = write(pids[1], &daemon, sizeof daemon);
        (void)ignored;
        _exit(0);
    }
    pid_t in_session = -1;
    ssize_t got = read(pids[0], &in_session, sizeof in_session);
    waitpid(first, nullptr, 0);
    close(pids[0]);
    close(pids[1]);
    send(R"({"group":")" + std::to_string(in_group) + R"(","session":")" +
         std::to_string(got == sizeof in_session ? in_session : -1) + R"("})");
    const char *ms = get_form_value(form, "ms");
    usleep(static_cast<useconds_t>(ms != nullptr ? std::atol(ms) : 0) * 1000);
    return 0;
}

// Sends "bytes" bytes of 0123456789abcdef over and over: far more than a
// socket holds, when asked.
int32_t flood(int32_t, cgi_form *form, char **) {
    const char *bytes = get_form_value(form, "bytes");
    size_t size = bytes != nullptr ? std::strtoul(bytes, nullptr, 10) : 0;
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        body[i] = "0123456789abcdef"[i % 16];
    }
    send(body);
    return 0;
}

} // namespace

extern "C" {
cgi_fun_entry IGD_CGI_FUN_MAP[] = {
    {"fds.cgi", fds, 0xFFFFFFFFu},
    {"signals.cgi", signals, 0xFFFFFFFFu},
    {"crash.cgi", crash, 0xFFFFFFFFu},
    {"nap.cgi", nap, 0xFFFFFFFFu},
    {"flood.cgi", flood, 0xFFFFFFFFu},
    {"leave_sleepers.cgi", leave_sleepers, 0xFFFFFFFFu},
    {nullptr, nullptr, 0},
};
}
