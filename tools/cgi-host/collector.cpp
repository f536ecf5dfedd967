// SPDX-License-Identifier: MIT
#include "collector.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "process_tools.h"

extern char **environ;

namespace cgihost {
namespace {

// Connects to the socket: true when something listens there, with owner
// set to the credentials it listened with.
bool listener(ucred &owner) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kCollectorSocket, sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    socklen_t size = sizeof owner;
    if (ok && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &owner, &size) != 0) {
        owner.uid = static_cast<uid_t>(-1);
    }
    close(fd); // a connection without a report: the collector skips it
    return ok;
}

bool listening() {
    ucred ignored{};
    return listener(ignored);
}

std::string user_name(uid_t uid) {
    std::string text = "uid " + std::to_string(uid);
    if (const passwd *pw = getpwuid(uid)) {
        text += std::string(" (") + pw->pw_name + ")";
    }
    return text;
}

// Waits up to 10 s for the collector to listen, looking every 10 ms.
bool wait_until(pid_t pid, bool &ended) {
    for (int i = 0; i < 1000; ++i) {
        if (listening()) {
            return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ended = true;
            return false;
        }
        usleep(10000);
    }
    return false;
}

} // namespace

bool Collector::start(const std::string &program, std::string &message) {
    program_ = program;
    ucred owner{};
    if (listener(owner)) {
        // The module reports to root's collector or to one of its own user,
        // the user of cgi-host and its children: the report holds the
        // request body, passwords included.
        if (owner.uid == 0 || owner.uid == geteuid()) {
            message = std::string("using the collector already listening on ") + kCollectorSocket;
            return true;
        }
        message = std::string("the collector listening on ") + kCollectorSocket + " (pid " +
                  std::to_string(owner.pid) + ") runs as " + user_name(owner.uid) +
                  ", neither root nor cgi-host's " + user_name(geteuid()) +
                  ": the module sends it nothing, so no request is counted";
        return false;
    }
    // Its own process group: a terminal's Ctrl-C reaches cgi-host, which
    // stops the collector after the last request, not before.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    std::string socket_flag = "--socket";
    std::string socket_path = kCollectorSocket;
    std::string name = program;
    char *argv[] = {name.data(), socket_flag.data(), socket_path.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        message = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    bool ended = false;
    if (!wait_until(pid, ended)) {
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        message = program + " did not start listening on " + kCollectorSocket;
        return false;
    }
    pid_ = pid;
    message = "started " + program + " on " + kCollectorSocket;
    return true;
}

void Collector::summary() const {
    if (pid_ > 0) {
        kill(pid_, SIGUSR1);
    }
}

void Collector::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    reap_within_grace(pid_);
    pid_ = -1;
}

} // namespace cgihost
