// SPDX-License-Identifier: MIT
// The launcher's table of running request children, each with the write end
// of the pipe that gets its wait status.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include "grow_array.h"
#include "process_tools.h"

namespace cgihost {

class RunningChildren {
  public:
    // False when the table cannot grow; the caller then kills the child.
    bool add(pid_t pid, int status_fd) { return running_.push_back({pid, status_fd}); }
    bool empty() const { return running_.empty(); }
    // One pollfd per status pipe still open, after those already in fds.
    bool watch(GrowArray<pollfd> &fds) const;
    // The request of status_fd has been given up by cgi-host: its child is
    // killed, and nothing more is told.
    void give_up(int status_fd);
    // Reaps every child that has ended, tells cgi-host its wait status, and
    // ends what the ended ones left behind; helpers are kept, and reaped.
    void reap(GrowArray<pid_t> &helpers, ChildList &list);
    // In a new helper: the table is its parent's.
    void forget_all();

  private:
    void end_strays_but(const GrowArray<pid_t> &helpers, ChildList &list) const;

    struct Running {
        pid_t pid;
        int status_fd; // -1 once cgi-host has given the request up
    };
    GrowArray<Running> running_;
};

// Ends a request's child at once: its process group, which holds what the
// handler started, and the child itself, should it not have set its group yet.
void kill_child(pid_t pid);

} // namespace cgihost
