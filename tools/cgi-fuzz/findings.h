// SPDX-License-Identifier: MIT
// The judging of a worker's end: a clean end, a worker that did not start,
// or a finding, which counts only when a replay in a fresh process finds
// the same. A confirmed finding new to its row is minimized, saved under
// the artifacts directory and reported.
#pragma once

#include <string>

#include "classify.h"
#include "reporter.h"
#include "slots.h"

namespace cgifuzz {

class Findings {
  public:
    Findings(Slots &slots, Reporter &reporter)
        : options_(slots.options()), slots_(slots), reporter_(reporter) {}

    // The slot's worker ended with this wait status.
    void finished(Slot &slot, int status);
    // A saved body's replay, reported once per finding of the row.
    void saved_body(Slot &slot, const Verdict &verdict, const std::string &body);

  private:
    void judge(Slot &slot, int status, const std::string &log, double took, uint64_t execs);
    void save(Slot &slot, const Verdict &verdict, const std::string &body, const std::string &log,
              double took, uint64_t execs);
    std::string smallest(const Slot &slot, const std::string &body, const Verdict &first);
    void record(Slot &slot, const Verdict &verdict, const std::string &first_body,
                const std::string &body_path, double took);

    const Options &options_;
    Slots &slots_;
    Reporter &reporter_;
};

} // namespace cgifuzz
