// SPDX-License-Identifier: MIT
#include "launcher_loop.h"

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "write_all.h"

namespace cgihost {
namespace {

// How long a helper launcher waits for a request before it ends.
constexpr int kHelperIdleMs = 200;

// Helpers beside the launcher: one fewer than the processors it may run on,
// at most three; beyond that the forks are no longer what a request waits for.
size_t helper_limit() {
    cpu_set_t allowed;
    long processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<size_t>(std::clamp(processors - 1, 0L, 3L));
}

} // namespace

LauncherLoop::LauncherLoop(int control, const ChildStart &start)
    : control_(control), start_(start), max_helpers_(helper_limit()) {
    child_list_.reopen();
}

void LauncherLoop::serve() {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    int children = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0) {
        return;
    }
    while (wait_and_handle(children)) {
    }
}

// One wait for whatever comes first; false when the loop is to end.
bool LauncherLoop::wait_and_handle(int children) {
    poll_fds_.clear();
    if (!poll_fds_.push_back({control_, POLLIN, 0}) ||
        !poll_fds_.push_back({children, POLLIN, 0}) || !running_.watch(poll_fds_)) {
        return false;
    }
    const bool idle_helper = helper_ && running_.empty();
    int ready = poll(poll_fds_.data(), poll_fds_.size(), idle_helper ? kHelperIdleMs : -1);
    if (ready < 0) {
        return errno == EINTR;
    }
    if (ready == 0) {
        return false; // a helper that has had nothing to do for a while
    }
    for (size_t i = 2; i < poll_fds_.size(); ++i) {
        if (poll_fds_[i].revents != 0) {
            running_.give_up(poll_fds_[i].fd);
        }
    }
    if (poll_fds_[1].revents != 0) {
        // SIGCHLD is a standard signal: one read takes all that is pending.
        signalfd_siginfo info;
        ssize_t ignored = read(children, &info, sizeof info);
        (void)ignored;
        running_.reap(helpers_, child_list_);
    }
    if (poll_fds_[0].revents != 0) {
        if (!receive()) {
            return false;
        }
        if (!helper_ && helpers_.size() < max_helpers_ && request_waiting()) {
            start_helper();
        }
    }
    return true;
}

bool LauncherLoop::request_waiting() const {
    pollfd control{control_, POLLIN, 0};
    return poll(&control, 1, 0) > 0;
}

// Helpers are copies that have run no request, as the launcher itself;
// each ends once it has had nothing to do for a while, so an idle host is
// the launcher alone.
void LauncherLoop::start_helper() {
    pid_t pid = fork();
    if (pid > 0) {
        helpers_.push_back(pid);
        return;
    }
    if (pid == 0) {
        // Ends with the launcher, however the launcher ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        become_subreaper();
        child_list_.reopen();
        helper_ = true;
        helpers_.clear();
        running_.forget_all();
    }
}

// One request: false when cgi-host has closed the socket.
bool LauncherLoop::receive() {
    alignas(Wire) char buffer[kMaxDatagram + 1];
    int fds[kMaxAttached] = {-1, -1, -1, -1};
    size_t attached = 0;
    bool whole = false;
    // Helpers read the same socket: another may have taken the request.
    ssize_t n = receive_request(control_, buffer, fds, attached, whole);
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    if (n == 0) {
        return false;
    }
    if (whole) {
        start_child(buffer, static_cast<size_t>(n), fds, attached);
    }
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return true;
}

// Starts the child for a datagram; takes the status descriptor out of fds
// when the child runs, so that only it stays open here.
void LauncherLoop::start_child(char *datagram, size_t size, int (&fds)[kMaxAttached],
                               size_t attached) {
    WireRequest request;
    if (!decode_request(datagram, size, attached, request)) {
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        start_.run(request, fds);
    }
    if (pid > 0 && !running_.add(pid, fds[kStatus])) {
        kill_child(pid); // reaped as a stray; its request ends as a failed start
        pid = -1;
    }
    if (pid < 0) {
        int failed = W_EXITCODE(127, 0);
        write_all(fds[kStatus], &failed, sizeof failed);
        return;
    }
    fds[kStatus] = -1;
}

} // namespace cgihost
