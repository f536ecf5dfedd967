// SPDX-License-Identifier: MIT
#include "corpus_runs.h"

#include <sys/mman.h>

#include <cstdio>
#include <filesystem>

#include "coverage_report.h"
#include "known.h"
#include "process.h"
#include "replay.h"
#include "regress.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

size_t count_files(const std::string &dir) {
    std::error_code ec;
    size_t n = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
        n += entry.is_regular_file(ec);
    }
    return n;
}

} // namespace

// The saved bodies of each row through a replay each; its corpora through
// a worker that runs every input once, in the main loop.
void replay_saved_bodies(Slots &slots, Findings &findings) {
    std::vector<std::string> names;
    for (const Slot &slot : slots.all()) {
        names.push_back(slot.row.name);
    }
    std::vector<RegressInputs> inputs = regress_inputs(slots.options().regress, names);
    for (Slot &slot : slots.all()) {
        const RegressInputs &mine = inputs[static_cast<size_t>(slot.index)];
        slot.corpora = mine.corpora;
        slot.state = map_state("", true);
        for (const std::string &body : mine.bodies) {
            findings.saved_body(slot, replay(slots, slot, body, true), body);
        }
        slot.outcome =
            std::to_string(mine.bodies.size()) + " saved bodies, " +
            std::to_string(mine.corpora.size()) + " corpus directories: " +
            (slot.seen.empty() ? "nothing found" : std::to_string(slot.seen.size()) + " found");
    }
}

// libFuzzer's merge over each row's corpus, into a fresh directory that
// then takes the corpus's place. Its inner runs start this program again
// with libFuzzer's flags alone: the environment tells them their row.
void merge_corpora(Slots &slots) {
    for (Slot &slot : slots.all()) {
        std::string corpus = row_corpus(slots.options(), slots.scratch(), slot);
        std::string reduced = slots.scratch() + "/" + std::to_string(slot.index) + ".merged";
        std::string state_path = slots.scratch() + "/" + std::to_string(slot.index) + ".state";
        std::error_code ec;
        fs::create_directories(reduced, ec);
        SharedState *state = map_state(state_path, true);
        size_t before = count_files(corpus);
        std::vector<std::string> args =
            slots.worker_args(slot, state_path, {"-merge=1", reduced, corpus});
        std::string identity = slots.handlers() + '\x1f' + slot.row.name + '\x1f' + state_path +
                               '\x1f' + (slots.options().user.empty() ? "-" : slots.options().user);
        // libFuzzer's merge starts copies of this program, which the filter
        // allows only outside the namespaces; each copy runs its inputs behind
        // the filter and the stand-ins.
        bool merged =
            before != 0 && state != nullptr &&
            run_to_end(args, slots.scratch() + "/merge.log", {"CGI_FUZZ_WORKER=" + identity});
        if (state != nullptr) {
            munmap(state, sizeof(SharedState));
        }
        if (before == 0) {
            slot.outcome = "no corpus in " + corpus;
        } else if (!merged) {
            slot.outcome =
                "the merge failed: " + read_file(slots.scratch() + "/merge.log").substr(0, 500);
        } else {
            fs::remove_all(corpus, ec);
            fs::copy(reduced, corpus, fs::copy_options::recursive, ec);
            slot.outcome = "corpus of " + std::to_string(before) + " inputs reduced to " +
                           std::to_string(count_files(corpus));
        }
    }
}

// Each row's corpus run once more through a worker, with the library's
// coverage profile written at its exit, then llvm-cov's report.
std::string coverage_of_corpora(Slots &slots) {
    std::string profiles = slots.scratch() + "/profiles/";
    std::error_code ec;
    fs::create_directories(profiles, ec);
    for (Slot &slot : slots.all()) {
        std::vector<std::string> corpora =
            slots.mode() == Mode::regress
                ? slot.corpora
                : std::vector<std::string>{row_corpus(slots.options(), slots.scratch(), slot)};
        if (corpora.empty()) {
            continue;
        }
        std::string state_path =
            slots.scratch() + "/" + std::to_string(slot.index) + ".coverage.state";
        SharedState *state = map_state(state_path, true);
        std::vector<std::string> flags = {"-runs=0"};
        flags.insert(flags.end(), corpora.begin(), corpora.end());
        Barrier barrier{{slots.scratch()}, {fs::path(slots.handlers()).parent_path()}};
        barrier.readable.insert(barrier.readable.end(), corpora.begin(), corpora.end());
        if (state != nullptr) {
            // The inputs that --keep-going kept after a finding pass by it
            // here too: a finding would end the run before its profile.
            run_to_end(
                slots.worker_args(slot, state_path, flags), slots.scratch() + "/coverage.log",
                {"LLVM_PROFILE_FILE=" + profiles + std::to_string(slot.index) + "-%p.profraw",
                 "CGI_FUZZ_PROFILE_DIR=" + profiles, known_places_setting(slot.known)},
                &barrier);
            munmap(state, sizeof(SharedState));
        }
    }
    std::string error;
    std::string index =
        coverage_report(slots.handlers(), profiles, slots.options().coverage_report, error);
    if (index.empty()) {
        std::printf("cgi-fuzz: no coverage report: %s\n", error.c_str());
    }
    return index;
}

} // namespace cgifuzz
