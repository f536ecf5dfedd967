// SPDX-License-Identifier: MIT
#include "slots.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "known.h"
#include "process.h"
#include "regress.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

std::string handlers_of(const Options &options) {
    std::error_code ec;
    return fs::absolute(options.handlers, ec).lexically_normal().string();
}

} // namespace

std::string row_corpus(const Options &options, const std::string &scratch, const Slot &slot) {
    return options.corpus.empty() ? scratch + "/" + std::to_string(slot.index) + ".corpus"
                                  : options.corpus + "/" + file_name_of(slot.row.name);
}

Slots::Slots(const Options &options, Mode mode)
    : options_(options), mode_(mode), handlers_(handlers_of(options)) {}

std::vector<std::string> Slots::worker_args(const Slot &slot, const std::string &state_path,
                                            std::vector<std::string> flags) const {
    std::vector<std::string> args = {
        self_path(), "--worker", handlers_, slot.row.name, state_path,
        options_.user.empty() ? "-" : options_.user, "-timeout=" + std::to_string(options_.timeout),
        "-max_len=4096", "-print_final_stats=0",
        // What handlers and the module print would fill the log; the
        // fuzzer's and the sanitizers' own reports still reach it.
        "-close_fd_mask=3",
        "-artifact_prefix=" + scratch_ + "/" + std::to_string(slot.index) + "."};
    if (options_.seed != 0) {
        // A row fuzzed on after a finding goes on from another seed.
        args.push_back("-seed=" +
                       std::to_string(options_.seed + static_cast<unsigned>(slot.launches)));
    }
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
}

// libFuzzer's flags for the slot's next worker, and what it may read and
// change besides the scratch directory.
std::vector<std::string> Slots::launch_flags(Slot &slot, Barrier &barrier) {
    std::vector<std::string> flags;
    if (mode_ == Mode::regress) {
        flags.push_back("-runs=0");
        flags.insert(flags.end(), slot.corpora.begin(), slot.corpora.end());
        barrier.readable.insert(barrier.readable.end(), slot.corpora.begin(), slot.corpora.end());
    } else {
        std::string corpus = row_corpus(options_, scratch_, slot);
        std::error_code ec;
        fs::create_directories(corpus, ec);
        barrier.writable.push_back(corpus);
        if (options_.runs != 0) {
            long left = options_.runs - static_cast<long>(slot.done_execs);
            flags.push_back("-runs=" + std::to_string(std::max(1L, left)));
            // The same requests from the same seed: libFuzzer's rereading of
            // the corpus directory once a second would run its own new
            // inputs again at times that depend on the machine's speed.
            flags.push_back("-reload=0");
            // libFuzzer's memory watcher is a thread that wakes once a
            // second; with it, an input on a busy machine now and then
            // counts one allocation more than it frees, and such an input
            // runs again for a leak check, which uses up one of the
            // requests at a point that depends on the machine's speed.
            // Without the watcher the limit on one allocation stays, at
            // libFuzzer's usual size.
            flags.insert(flags.end(), {"-rss_limit_mb=0", "-malloc_limit_mb=2048"});
        } else {
            int seconds =
                std::max(1, static_cast<int>(slot.budget - seconds_since(slot.first_started)));
            flags.push_back("-max_total_time=" + std::to_string(seconds));
        }
        flags.insert(flags.end(), {"-len_control=0", "-use_value_profile=1", corpus});
    }
    return flags;
}

void Slots::launch(Slot &slot) {
    std::string base = scratch_ + "/" + std::to_string(slot.index);
    slot.state_path = base + ".state";
    slot.log_path = base + ".log";
    if (slot.state != nullptr) {
        retired_execs_ += slot.state->execs.load();
        slot.done_execs += slot.state->execs.load();
        munmap(slot.state, sizeof(SharedState));
    }
    slot.state = map_state(slot.state_path, true);
    if (slot.launches == 0) {
        slot.first_started = Clock::now();
    }
    // The worker may change only the scratch directory and its corpus.
    Barrier barrier{{scratch_}, {fs::path(handlers_).parent_path()}};
    std::vector<std::string> flags = launch_flags(slot, barrier);
    ++slot.launches;
    slot.started = Clock::now();
    // The detectors' findings reported already, which the worker passes by.
    slot.pid = slot.state != nullptr
                   ? start(worker_args(slot, slot.state_path, flags), slot.log_path,
                           {known_places_setting(slot.known)}, &barrier)
                   : -1;
    slot.running = slot.pid > 0;
    if (!slot.running) {
        slot.outcome = "could not start a worker";
    }
}

bool Slots::relaunch(Slot &slot) {
    bool left = options_.runs != 0 ? slot.done_execs + slot.state->execs.load() <
                                         static_cast<uint64_t>(options_.runs)
                                   : seconds_since(slot.first_started) + 1 < slot.budget;
    if (mode_ != Mode::fuzz || !left) {
        return false;
    }
    launch(slot);
    return true;
}

void Slots::loop(const std::vector<size_t> &queue, const std::function<void(Slot &, int)> &finished,
                 const std::function<void()> &tick) {
    size_t jobs = static_cast<size_t>(options_.jobs);
    size_t next = 0;
    for (;;) {
        size_t running = 0;
        for (const Slot &slot : slots_) {
            running += slot.running;
        }
        while (running < jobs && next < queue.size()) {
            Slot &slot = slots_[queue[next++]];
            launch(slot);
            running += slot.running;
        }
        if (running == 0 && next == queue.size()) {
            break;
        }
        for (Slot &slot : slots_) {
            if (!slot.running) {
                continue;
            }
            int status = 0;
            pid_t ended = waitpid(slot.pid, &status, WNOHANG);
            if (ended == slot.pid) {
                finished(slot, status);
            } else if (mode_ == Mode::fuzz && options_.runs == 0 &&
                       seconds_since(slot.started) > slot.budget + options_.timeout + 30) {
                kill(slot.pid, SIGKILL);
            }
        }
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace cgifuzz
