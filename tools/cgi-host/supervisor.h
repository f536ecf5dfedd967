// SPDX-License-Identifier: MIT
// Keeping the host's processes up and ending what they leave behind
// (process_tools.h says how).
//
// cgi-host's main thread supervises: when the launcher or the collector it
// started dies, it reaps it and starts a new one, no more than once a second
// each.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "collector.h"
#include "launcher.h"

namespace cgihost {

class Supervisor {
  public:
    Supervisor(Launcher &launcher, Collector &collector)
        : launcher_(launcher), collector_(collector) {}

    // Reaps what has ended, ends strays and starts again what must run.
    // Called on SIGCHLD and when next_wait_ms has passed.
    void check();
    // How long the main thread may wait before check() must run again; -1
    // for as long as no signal comes.
    int next_wait_ms() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Restart {
        bool due = false;
        bool failing = false; // the last attempt failed, and said so
        Clock::time_point not_before{};
    };
    template <typename Start> void attempt(Restart &r, Clock::time_point now, Start start);
    void restart_launcher(Clock::time_point now);
    void restart_collector(Clock::time_point now);

    Launcher &launcher_;
    Collector &collector_;
    Restart launcher_restart_;
    Restart collector_restart_;
};

} // namespace cgihost
