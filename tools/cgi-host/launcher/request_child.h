// SPDX-License-Identifier: MIT
// The start of a request's process, in the child the launcher forks: the
// request's descriptors in place and nothing else open, every signal at its
// default and none blocked, its own process group, a subreaper of what it
// starts, the request's environment; then the module's main, once.
#pragma once

#include <csignal>

#include <cgiruntime/dispatch.h>

#include "launcher_wire.h"

namespace cgihost {

// What every child starts from, worked out once in the launcher after the
// handler library is loaded (its constructors may set signals or the
// environment).
class ChildStart {
  public:
    // False when there is no memory for the environment.
    bool prepare(cgi_main_fn module_main);
    // Sets up the process and calls main; fds are the request's attached
    // descriptors.
    [[noreturn]] void run(const WireRequest &request, const int (&fds)[kMaxAttached]) const;

  private:
    void reset_signals() const;
    void set_environment(const WireRequest &request) const;

    cgi_main_fn main_ = nullptr;
    // The signals whose action is not the default in the launcher.
    int signals_[NSIG] = {};
    int signal_count_ = 0;
    // The launcher's environment without the request's variables, with
    // room at its end for them and the null.
    char **environment_ = nullptr;
    size_t inherited_ = 0;
};

} // namespace cgihost
