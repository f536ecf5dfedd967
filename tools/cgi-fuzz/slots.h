// SPDX-License-Identifier: MIT
// The driver's worker slots: one per row, each with the worker process that
// fuzzes the row (started again after a finding with --keep-going), and the
// replays of single bodies in fresh processes. Runs the slots' workers
// --jobs at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classify.h"
#include "options.h"
#include "process.h"
#include "state.h"
#include "target.h"

namespace cgifuzz {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Mode { fuzz, regress, merge };

struct Slot {
    Row row;
    int index = 0;
    pid_t pid = 0;
    SharedState *state = nullptr;
    std::string state_path;
    std::string log_path;
    Clock::time_point started;       // this worker
    Clock::time_point first_started; // the row's first worker
    double budget = 0;
    uint64_t done_execs = 0; // of the row's earlier workers
    int restarts = 0;
    int launches = 0;
    bool running = false;
    bool unfuzzable = false;
    std::vector<std::string> corpora; // what a regression run gives the worker
    std::vector<std::string> seen;    // class and place of each finding reported
    std::vector<std::string> known;   // the places of the detectors' ones
    std::string outcome;
};

// The corpus directory of the slot's row: in --corpus, else in scratch.
std::string row_corpus(const Options &options, const std::string &scratch, const Slot &slot);

class Slots {
  public:
    Slots(const Options &options, Mode mode);

    const Options &options() const { return options_; }
    Mode mode() const { return mode_; }
    // The library's absolute path.
    const std::string &handlers() const { return handlers_; }
    // The run's scratch directory, which the driver makes.
    std::string &scratch() { return scratch_; }
    std::vector<Slot> &all() { return slots_; }
    // The requests of the workers that a restart replaced.
    uint64_t retired_execs() const { return retired_execs_; }

    // This program as a worker for the slot's row, with libFuzzer's flags.
    std::vector<std::string> worker_args(const Slot &slot, const std::string &state_path,
                                         std::vector<std::string> flags) const;
    void launch(Slot &slot);
    // A row fuzzed on: after a finding with --keep-going, or after one that
    // did not reproduce. False when its budget is spent.
    bool relaunch(Slot &slot);
    // Runs the queued slots' workers, --jobs at a time, until all have
    // ended: finished hears of each end, tick is called every 20 ms.
    void loop(const std::vector<size_t> &queue, const std::function<void(Slot &, int)> &finished,
              const std::function<void()> &tick);

  private:
    std::vector<std::string> launch_flags(Slot &slot, Barrier &barrier);

    const Options &options_;
    Mode mode_;
    std::string handlers_;
    std::string scratch_;
    std::vector<Slot> slots_;
    uint64_t retired_execs_ = 0;
};

} // namespace cgifuzz
