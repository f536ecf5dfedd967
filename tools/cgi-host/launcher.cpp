// SPDX-License-Identifier: MIT
#include "launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "handler_library.h"
#include "launcher_wire.h"
#include "process_tools.h"
#include "write_all.h"

namespace cgihost {
namespace {

// How long a new launcher may take to load the handlers.
constexpr int kLoadLimitMs = 10000;

} // namespace

bool Launcher::start(const std::string &program, const std::string &handlers,
                     const std::string &module, std::string &error) {
    program_ = program;
    handlers_ = handlers;
    module_ = module;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    control_ = pair[0];
    launcher_end_ = pair[1];
    if (!spawn(error)) {
        stop();
        return false;
    }
    serving_ = true;
    return true;
}

bool Launcher::restart(std::string &error) {
    if (spawn(error)) {
        serving_ = true;
        return true;
    }
    serving_ = false;
    drop_waiting();
    return false;
}

bool Launcher::spawn(std::string &error) {
    // A word that a launcher given up sent late must not pass for the new one's.
    char reply[1024];
    while (recv(control_, reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
    std::string name = "cgi-launcher", program = program_;
    std::string handlers = handlers_, module = module_;
    char *argv[] = {name.data(), handlers.data(), module.data(), nullptr};
    const pid_t parent = getpid();
    const int from = launcher_end_;
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Other threads may hold locks that this copy keeps: nothing but
        // system calls until the exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        if (from == kLauncherControlFd ? fcntl(from, F_SETFD, 0) != 0
                                       : dup2(from, kLauncherControlFd) < 0) {
            _exit(127);
        }
        execv(program.c_str(), argv);
        _exit(127);
    }
    pid_ = pid;
    return hear_ready(error);
}

bool Launcher::hear_ready(std::string &error) {
    char reply[1024];
    ssize_t n = -1;
    bool ended = false;
    for (int waited = 0; n <= 0 && !ended && waited < kLoadLimitMs; waited += 10) {
        pollfd p{control_, POLLIN, 0};
        poll(&p, 1, 10);
        n = recv(control_, reply, sizeof reply, MSG_DONTWAIT);
        if (n <= 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ended = true;
            pid_ = -1;
            n = recv(control_, reply, sizeof reply, MSG_DONTWAIT); // its last word
        }
    }
    std::string_view word(reply, n > 0 ? static_cast<size_t>(n) : 0);
    if (word == kLauncherReady) {
        return true;
    }
    // A fault: its number, whether the module came in, the loader's text.
    if (word.size() >= 2 && word[0] != '\0') {
        error = cgitools::describe_load_fault(handlers_, module_,
                                              static_cast<cgitools::LoadFault>(word[0]),
                                              word[1] != 0, std::string(word.substr(2)));
    } else {
        error = ended ? "the launcher ended while loading the handlers"
                      : "the launcher did not load the handlers within 10 seconds";
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return false;
}

void Launcher::stop() {
    serving_ = false;
    // Its control socket closed, the launcher kills its children and
    // ends at once.
    for (int *fd : {&control_, &launcher_end_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (pid_ > 0) {
        reap_within_grace(pid_);
        pid_ = -1;
    }
}

bool Launcher::submit(const ChildRequest &r) const {
    if (!serving_) {
        return false;
    }
    Wire wire{static_cast<uint32_t>(r.path.size()),
              static_cast<uint32_t>(r.identity->name.size()),
              static_cast<uint32_t>(r.client_ip.size()),
              r.identity->perm,
              r.identity->check_type,
              r.argv1 != nullptr ? 1u : 0u};
    alignas(Wire) char datagram[kMaxDatagram];
    size_t size = encode_request(datagram, wire, r.path, r.identity->name, r.client_ip);
    if (size == 0) {
        return false;
    }
    // argv[1] travels as a file of its own: it may be longer than a datagram.
    int argv1_fd = -1;
    if (r.argv1 != nullptr) {
        argv1_fd = memfd_create("cgi-argv1", MFD_CLOEXEC);
        if (argv1_fd < 0 || !write_all(argv1_fd, r.argv1->data(), r.argv1->size())) {
            if (argv1_fd >= 0) {
                close(argv1_fd);
            }
            return false;
        }
    }
    const int fds[kMaxAttached] = {r.body_fd, r.client_fd, r.status_fd, argv1_fd};
    bool sent = send_request(control_, datagram, size, fds, argv1_fd >= 0 ? 4 : 3);
    if (argv1_fd >= 0) {
        close(argv1_fd);
    }
    return sent;
}

void Launcher::drop_waiting() const {
    alignas(Wire) char buffer[kMaxDatagram + 1];
    while (true) {
        int fds[kMaxAttached] = {-1, -1, -1, -1};
        size_t attached = 0;
        bool whole = false;
        ssize_t n = receive_request(launcher_end_, buffer, fds, attached, whole);
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

} // namespace cgihost
