// SPDX-License-Identifier: MIT
// The count of the connections the watch cut, and the line on standard
// error that says how many and why, at most once a second.
#pragma once

#include <chrono>
#include <cstddef>

#include "connection_table.h"

namespace cgihost {

class CutReport {
  public:
    using Clock = ConnectionTable::Clock;

    // The watch begins to look: the first line may come a second later.
    void start(Clock::time_point now) { last_report_ = now; }
    // One connection was cut for `why` (not Cut::none).
    void count(Cut why) { ++cuts_[static_cast<size_t>(why)]; }
    // Writes the line for the cuts counted since the last one, if there are
    // any and a second has passed since it; the counts then start afresh.
    void report(Clock::time_point now);

  private:
    unsigned cuts_[5] = {}; // by Cut
    Clock::time_point last_report_;
};

} // namespace cgihost
