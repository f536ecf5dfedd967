#include "collector.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "reap.h"

extern char **environ;

namespace cgihost {
namespace {

bool listening() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kCollectorSocket, sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd); // a connection without a report: the collector skips it
    return ok;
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
    if (listening()) {
        message = std::string("using the collector already listening on ") + kCollectorSocket;
        return true;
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
