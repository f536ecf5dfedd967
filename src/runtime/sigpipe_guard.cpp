// SPDX-License-Identifier: MIT
#include "runtime/sigpipe_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace cgi::runtime {
namespace {

sigset_t pipe_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool pipe_signal_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Takes every pending SIGPIPE without waiting: the thread's pending set
// and the process's may each hold one.
void take_pending_pipe_signals() {
    sigset_t set = pipe_signal();
    const timespec no_wait = {0, 0};
    for (;;) {
        int taken = sigtimedwait(&set, nullptr, &no_wait);
        if (taken != SIGPIPE && !(taken < 0 && errno == EINTR)) {
            return;
        }
    }
}

} // namespace

SigpipeGuard::SigpipeGuard() {
    sigset_t set = pipe_signal();
    blocked_ = pthread_sigmask(SIG_BLOCK, &set, &saved_mask_) == 0;
    was_pending_ = pipe_signal_pending();
}

SigpipeGuard::~SigpipeGuard() {
    if (!blocked_) {
        return;
    }
    if (!was_pending_) {
        take_pending_pipe_signals();
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

} // namespace cgi::runtime
