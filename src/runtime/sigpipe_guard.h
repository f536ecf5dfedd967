// SPDX-License-Identifier: MIT
// Keeping a client that has gone away from killing the host: a write to a
// closed connection raises SIGPIPE, whose default ends the process. The
// handlers write descriptor 31 themselves with plain write(), so the guard
// covers the whole call of main rather than the module's own writes.
#pragma once

#include <signal.h>

namespace cgi::runtime {

// For its lifetime SIGPIPE is blocked in the calling thread, so that a
// write to a closed connection fails with EPIPE instead. On the way out a
// SIGPIPE that those writes left pending is taken back, and the mask is
// restored: the host's dispositions are never touched, its own handler
// never runs for the module's writes, and a SIGPIPE pending before is
// still pending after.
class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

  private:
    sigset_t saved_mask_{};
    bool was_pending_ = false;
    bool blocked_ = false;
};

} // namespace cgi::runtime
