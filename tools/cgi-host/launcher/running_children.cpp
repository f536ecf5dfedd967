// SPDX-License-Identifier: MIT
#include "running_children.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "write_all.h"

namespace cgihost {

void kill_child(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

bool RunningChildren::watch(GrowArray<pollfd> &fds) const {
    for (const Running &r : running_) {
        // No events asked: a pipe's write end reports POLLERR once its
        // reader is gone.
        if (r.status_fd >= 0 && !fds.push_back({r.status_fd, 0, 0})) {
            return false;
        }
    }
    return true;
}

void RunningChildren::give_up(int status_fd) {
    for (Running &r : running_) {
        if (r.status_fd == status_fd && status_fd >= 0) {
            kill_child(r.pid);
            close(r.status_fd);
            r.status_fd = -1;
        }
    }
}

// Each child that has ended takes its process group with it: the group is
// killed while the child is a zombie still, so that its number cannot have
// gone to another group. What reaches this process otherwise is left over
// by a request that has ended.
void RunningChildren::reap(GrowArray<pid_t> &helpers, ChildList &list) {
    bool any = false;
    siginfo_t info{};
    while (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid > 0) {
        const pid_t pid = info.si_pid;
        info.si_pid = 0;
        any = true;
        size_t i = 0;
        while (i < running_.size() && running_[i].pid != pid) {
            ++i;
        }
        const bool ours = i < running_.size();
        if (ours) {
            kill(-pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (ours) {
            if (running_[i].status_fd >= 0) {
                write_all(running_[i].status_fd, &status, sizeof status);
                close(running_[i].status_fd);
            }
            running_.remove_at(i);
        }
        for (size_t h = 0; h < helpers.size(); ++h) {
            if (helpers[h] == pid) {
                helpers.remove_at(h);
                break;
            }
        }
    }
    if (any) {
        end_strays_but(helpers, list);
    }
}

void RunningChildren::end_strays_but(const GrowArray<pid_t> &helpers, ChildList &list) const {
    for_each_child(list, [&](pid_t pid) {
        for (pid_t h : helpers) {
            if (h == pid) {
                return;
            }
        }
        for (const Running &r : running_) {
            if (r.pid == pid) {
                return;
            }
        }
        kill_stray(pid);
    });
}

void RunningChildren::forget_all() {
    for (const Running &r : running_) {
        if (r.status_fd >= 0) {
            close(r.status_fd);
        }
    }
    running_.clear();
}

} // namespace cgihost
