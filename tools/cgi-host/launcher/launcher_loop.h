// SPDX-License-Identifier: MIT
// The launcher's loop: it takes request datagrams off the socket, forks a
// child for each, tells cgi-host how each ended, and under load forks
// helpers, copies of itself that have run no request, which take requests
// from the same socket and end when idle: a fork is most of a request's
// cost in the launcher, and one process forks only so many a second.
#pragma once

#include <sys/types.h>

#include "grow_array.h"
#include "launcher_wire.h"
#include "process_tools.h"
#include "request_child.h"
#include "running_children.h"

namespace cgihost {

class LauncherLoop {
  public:
    LauncherLoop(int control, const ChildStart &start);
    // Serves until cgi-host closes the socket, or, in a helper, until it
    // has had nothing to do for a while.
    void serve();

  private:
    bool wait_and_handle(int children);
    bool receive();
    void start_child(char *datagram, size_t size, int (&fds)[kMaxAttached], size_t attached);
    bool request_waiting() const;
    void start_helper();

    int control_;
    const ChildStart &start_;
    RunningChildren running_;
    ChildList child_list_;
    GrowArray<pollfd> poll_fds_;
    bool helper_ = false;
    GrowArray<pid_t> helpers_; // the launcher's helpers
    size_t max_helpers_;
};

} // namespace cgihost
