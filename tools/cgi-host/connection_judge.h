// SPDX-License-Identifier: MIT
// The watch's policy: which connections it shuts down, and why (the line on
// standard error that says so is cut_report.h's). A connection is cut when it
//   - has not sent its whole request within the deadline,
//   - sends less than the minimum rate, once it has had a few seconds,
//   - is over the per-address cap (the newest of that address go first),
//   - waits idle between requests while no worker is free for a new client.
#pragma once

#include <cstdint>

#include "connection_table.h"
#include "cut_report.h"

namespace cgihost {

struct WatchLimits {
    unsigned threads = 0;        // civetweb's workers
    unsigned per_address = 0;    // connections one client address may hold
    unsigned deadline_ms = 0;    // for a request's headers and body together
    unsigned min_rate = 0;       // bytes per second, judged after 5 seconds
    unsigned listening_port = 0; // the port the connections came in on
};

class ConnectionJudge {
  public:
    using Clock = ConnectionTable::Clock;
    using Entry = ConnectionTable::Entry;

    explicit ConnectionJudge(const WatchLimits &limits) : limits_(limits) {}

    // The watch begins to look: the first report may come a second later.
    void start(Clock::time_point now) { report_.start(now); }

    // Judges every connection the scan found, and cuts: first those past
    // the deadline or below the rate, each on its own, then those over the
    // per-address cap, then idle ones while every worker may be taken; then
    // reports the cuts, at most once a second.
    void judge(ConnectionTable::Entries &entries, Clock::time_point now);

  private:
    struct Census;
    bool past_deadline(const Entry &e, Clock::time_point now) const;
    bool below_rate(const Entry &e, Clock::time_point now) const;
    // Waiting for a request that has not begun to arrive.
    bool idle(const Entry &e, Clock::time_point now) const;
    // Cuts the newest receiving connections of each address over the cap.
    void cut_over_cap(ConnectionTable::Entries &entries, Census &census);
    // While every worker may be taken, cuts the longest idle connections
    // until a share of the workers is free.
    void cut_idle(ConnectionTable::Entries &entries, Census &census);
    // Shuts the connection's socket down for `why`, if the descriptor is
    // still its; counts the cut for the report.
    void shut(Entry &e, Cut why);

    WatchLimits limits_;
    CutReport report_;
};

} // namespace cgihost
