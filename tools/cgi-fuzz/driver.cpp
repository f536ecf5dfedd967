// SPDX-License-Identifier: MIT
// The driver: lists the library's rows, fuzzes each in a worker process of
// its own (libFuzzer in process, one row per worker, --jobs at a time),
// prints a progress line every few seconds, and for each worker that stops
// on a finding classifies it, replays its body in a fresh process, reports
// it only when the replay finds the same, at the source line that the
// replay's stack names, and saves the smallest body that still does. The
// same loop runs saved inputs unchanged (--regress), reduces a corpus
// (--merge) and runs the corpus for a coverage report.
//
// Here the run's plan and its summary; the slots and their workers in
// slots.cpp, the replay of one body in replay.cpp, the judging of a
// worker's end in findings.cpp and classify.cpp, the runs over saved inputs
// in corpus_runs.cpp.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus_runs.h"
#include "driver.h"
#include "findings.h"
#include "reporter.h"
#include "sandbox.h"
#include "slots.h"
#include "target.h"
#include "temporary_directory.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

constexpr int kProgressSeconds = 5;

class Run {
  public:
    Run(const Options &options, Mode mode)
        : options_(options), slots_(options, mode), reporter_(slots_.handlers(), options.user),
          findings_(slots_, reporter_) {}
    int go();

  private:
    bool prepare();
    std::vector<size_t> queue();
    void progress();

    const Options &options_;
    Slots slots_;
    Reporter reporter_;
    Findings findings_;
    Clock::time_point begun_ = Clock::now();
    uint64_t last_execs_ = 0;
    Clock::time_point last_progress_ = Clock::now();
};

// The library's rows in their slots, the JSON lines open, the scratch
// directory made; false, with the reason printed, when the run cannot go.
bool Run::prepare() {
    TargetSetup setup{slots_.handlers(), "", options_.user, nullptr, false};
    std::string error;
    if (!load_target(setup, false, error)) {
        std::fprintf(stderr, "cgi-fuzz: %s\n", error.c_str());
        return false;
    }
    std::vector<Row> rows = target_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) {
            repeated |= rows[j].name == rows[i].name;
        }
        if (!repeated && (options_.only.empty() || options_.only == rows[i].name)) {
            Slot slot;
            slot.row = rows[i];
            slot.index = static_cast<int>(slots_.all().size());
            slots_.all().push_back(slot);
        }
    }
    if (!options_.only.empty() && slots_.all().empty()) {
        std::fprintf(stderr, "cgi-fuzz: %s has no row %s\n", slots_.handlers().c_str(),
                     options_.only.c_str());
        return false;
    }
    if (!options_.json.empty() && !reporter_.open_json(options_.json)) {
        std::fprintf(stderr, "cgi-fuzz: cannot write %s\n", options_.json.c_str());
        return false;
    }
    if (!cgitools::make_temporary_directory("cgi-fuzz.XXXXXX", slots_.scratch())) {
        std::fprintf(stderr, "cgi-fuzz: cannot make a scratch directory in %s\n",
                     slots_.scratch().c_str());
        return false;
    }
    std::string no_namespaces = sandbox_unavailable();
    if (!no_namespaces.empty()) {
        std::printf("cgi-fuzz: no namespaces on this machine (%s): the handlers run behind the "
                    "libc stand-ins and the system-call filter alone\n",
                    no_namespaces.c_str());
    }
    return true;
}

// The rows' slots queued for the main loop, after the mode's work
// before it: the plan printed, or the saved bodies run, or the merge.
std::vector<size_t> Run::queue() {
    size_t rows = slots_.all().size();
    size_t jobs = std::min<size_t>(static_cast<size_t>(options_.jobs), std::max<size_t>(rows, 1));
    double budget = std::max(1.0, options_.seconds * static_cast<double>(jobs) /
                                      static_cast<double>(std::max<size_t>(rows, 1)));
    std::vector<size_t> queue;
    if (slots_.mode() == Mode::fuzz) {
        if (options_.runs != 0) {
            std::printf("cgi-fuzz: %zu row%s of %s, %ld requests each, %zu at a time\n", rows,
                        rows == 1 ? "" : "s", slots_.handlers().c_str(), options_.runs, jobs);
        } else {
            std::printf("cgi-fuzz: %zu row%s of %s, about %.0f s each, %zu at a time\n", rows,
                        rows == 1 ? "" : "s", slots_.handlers().c_str(), budget, jobs);
        }
        std::fflush(stdout);
        for (Slot &slot : slots_.all()) {
            slot.budget = budget;
            queue.push_back(static_cast<size_t>(slot.index));
        }
    } else if (slots_.mode() == Mode::regress) {
        replay_saved_bodies(slots_, findings_);
        for (const Slot &slot : slots_.all()) {
            if (!slot.corpora.empty()) {
                queue.push_back(static_cast<size_t>(slot.index));
            }
        }
    } else {
        merge_corpora(slots_);
    }
    return queue;
}

// The progress line: requests per second since the last, rows covered.
void Run::progress() {
    uint64_t execs = slots_.retired_execs();
    int covered = 0;
    for (const Slot &slot : slots_.all()) {
        if (slot.state != nullptr) {
            execs += slot.state->execs.load();
            covered += slot.state->handler_runs.load() != 0;
        }
    }
    double span = seconds_since(last_progress_);
    std::printf("cgi-fuzz: %.0f s: %.0f requests/s, rows covered %d/%zu, findings %zu\n",
                seconds_since(begun_),
                span > 0 ? static_cast<double>(execs - last_execs_) / span : 0.0, covered,
                slots_.all().size(), reporter_.size());
    std::fflush(stdout);
    last_execs_ = execs;
    last_progress_ = Clock::now();
}

int Run::go() {
    if (!prepare()) {
        return 2;
    }
    std::vector<size_t> queued = queue();
    slots_.loop(
        queued, [this](Slot &slot, int status) { findings_.finished(slot, status); },
        [this] {
            if (seconds_since(last_progress_) >= kProgressSeconds) {
                progress();
            }
        });
    size_t rows = slots_.all().size();
    for (const Slot &slot : slots_.all()) {
        std::printf("cgi-fuzz: %s: %s\n", slot.row.name.c_str(), slot.outcome.c_str());
    }
    bool unfuzzable = false;
    for (const Slot &slot : slots_.all()) {
        unfuzzable |= slot.unfuzzable;
    }
    if (unfuzzable) {
        std::printf("cgi-fuzz: %s is not built for fuzzing: build it with clang and the flags of "
                    "pkg-config's cgiruntime-fuzz\n",
                    slots_.handlers().c_str());
    }
    std::string index = options_.coverage_report.empty() ? "" : coverage_of_corpora(slots_);
    bool written = reporter_.finish(options_.sarif);
    size_t findings = reporter_.size();
    std::printf("cgi-fuzz: %zu finding%s in %zu row%s, %.0f s%s\n", findings,
                findings == 1 ? "" : "s", rows, rows == 1 ? "" : "s", seconds_since(begun_),
                index.empty() ? "" : (", coverage report: file://" + index).c_str());
    std::error_code ec;
    fs::remove_all(slots_.scratch(), ec);
    return findings != 0 ? 1 : unfuzzable || !written ? 2 : 0;
}

} // namespace

int fuzz_main(const Options &options) {
    Run run(options, !options.regress.empty() ? Mode::regress
                     : options.merge          ? Mode::merge
                                              : Mode::fuzz);
    return run.go();
}

} // namespace cgifuzz
