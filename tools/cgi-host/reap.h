// SPDX-License-Identifier: MIT
// Ending a helper process of the host (the launcher, the collector).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace cgihost {

// Waits for pid, which has been asked to end, for up to five seconds (a
// loaded machine may take a while), then kills it; reaps it either way.
inline void reap_within_grace(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace cgihost
