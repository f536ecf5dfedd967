// SPDX-License-Identifier: MIT
// The driver: lists the library's rows, fuzzes each in a worker process of
// its own (libFuzzer in process, one row per worker, --jobs at a time),
// prints a progress line every few seconds, and for each worker that stops
// on a finding classifies it, replays its body in a fresh process, reports
// it only when the replay finds the same, at the source line that the
// replay's stack names, and saves the smallest body that still does. The
// same loop runs saved inputs unchanged (--regress), reduces a corpus
// (--merge) and runs the corpus for a coverage report.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "coverage_report.h"
#include "driver.h"
#include "known.h"
#include "location.h"
#include "minimize.h"
#include "process.h"
#include "regress.h"
#include "report.h"
#include "reporter.h"
#include "sandbox.h"
#include "state.h"
#include "target.h"
#include "temporary_directory.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProgressSeconds = 5;
// Replays that minimizing one finding may take, and for how long.
constexpr int kMinimizeTries = 150;
constexpr double kMinimizeSeconds = 8;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Finding {
    std::string cls;
    std::string field;
    std::string detail;
};

// What a replay of one body in a fresh process found.
struct Verdict {
    bool found = false;
    Finding finding;
    Location where;
};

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

std::string line_with(const std::string &log, const char *needle) {
    size_t at = log.find(needle);
    if (at == std::string::npos) {
        return "";
    }
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = log.find('\n', at);
    std::string line =
        log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // The sanitizers start their lines with ==PID==, which says nothing here.
    if (line.rfind("==", 0) == 0) {
        size_t close = line.find("==", 2);
        if (close != std::string::npos) {
            line.erase(0, line.find_first_not_of(' ', close + 2));
        }
    }
    return line;
}

// The field that most likely carried a fault: the last one the handler
// read whose value it did not simply compare equal with a constant.
std::string carrier(const SharedState &state) {
    uint32_t count = std::min<uint32_t>(state.field_count, kMaxFields);
    for (uint32_t i = count; i > 0; --i) {
        if (state.fields[i - 1].matched == 0) {
            return state.fields[i - 1].name;
        }
    }
    return count != 0 ? state.fields[count - 1].name : "";
}

// What ended a worker or a replay, from its state, its log and its status.
Finding classify(const SharedState &state, const std::string &log, int status, int timeout) {
    if (state.found.load() != 0) {
        return {state.found_class, state.found_field, state.found_detail};
    }
    std::string field = carrier(state);
    if (log.find("ERROR: libFuzzer: timeout") != std::string::npos ||
        log.find("cgi-fuzz: timeout:") != std::string::npos) {
        return {"timeout", field, "the request ran past " + std::to_string(timeout) + " s"};
    }
    std::string line = line_with(log, "runtime error:");
    if (!line.empty()) {
        return {"undefined-behaviour", field, line};
    }
    line = line_with(log, "ERROR: AddressSanitizer:");
    if (!line.empty()) {
        for (const char *signal : {": SEGV", ": BUS", ": FPE", ": ILL", ": ABRT"}) {
            if (line.find(signal) != std::string::npos) {
                return {"crash", field, line};
            }
        }
        return {"memory-error", field, line};
    }
    for (const char *needle : {"ERROR: LeakSanitizer:", "out-of-memory"}) {
        line = line_with(log, needle);
        if (!line.empty()) {
            return {"memory-error", field, line};
        }
    }
    line = line_with(log, "ERROR: libFuzzer:");
    if (line.empty()) {
        line = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                   : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return {"crash", field, line};
}

// What tells findings of a row apart: the class and the source line, or
// for a timeout the function it was in (where a spin is stopped varies).
std::string finding_key(const std::string &cls, const Location &where) {
    return cls + "@" + (cls == "timeout" ? where.function : where.key());
}

std::string handlers_of(const Options &options) {
    std::error_code ec;
    return fs::absolute(options.handlers, ec).lexically_normal().string();
}

class Run {
  public:
    Run(const Options &options, Mode mode)
        : options_(options), mode_(mode), reporter_(handlers_of(options), options.user) {}
    int go();

  private:
    bool prepare();
    std::vector<std::string> worker_args(const Slot &slot, const std::string &state_path,
                                         std::vector<std::string> flags) const;
    void launch(Slot &slot);
    void loop(std::vector<size_t> queue);
    void finished(Slot &slot, int status);
    bool relaunch(Slot &slot);
    Verdict replay(const Slot &slot, const std::string &body_path, bool symbolize);
    std::string smallest(const Slot &slot, const std::string &body, const Verdict &first);
    void record(Slot &slot, const Verdict &verdict, const std::string &first_body,
                const std::string &body_path, double took);
    void regress();
    void merge();
    std::string coverage();
    void progress();

    const Options &options_;
    Mode mode_;
    std::string handlers_;
    std::string scratch_;
    std::vector<Slot> slots_;
    Reporter reporter_;
    Clock::time_point begun_ = Clock::now();
    uint64_t last_execs_ = 0;
    uint64_t retired_execs_ = 0; // of the workers that a restart replaced
    Clock::time_point last_progress_ = Clock::now();
};

bool Run::prepare() {
    handlers_ = handlers_of(options_);
    TargetSetup setup{handlers_, "", options_.user, nullptr, false};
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
            slot.index = static_cast<int>(slots_.size());
            slots_.push_back(slot);
        }
    }
    if (!options_.only.empty() && slots_.empty()) {
        std::fprintf(stderr, "cgi-fuzz: %s has no row %s\n", handlers_.c_str(),
                     options_.only.c_str());
        return false;
    }
    if (!options_.json.empty() && !reporter_.open_json(options_.json)) {
        std::fprintf(stderr, "cgi-fuzz: cannot write %s\n", options_.json.c_str());
        return false;
    }
    if (!cgitools::make_temporary_directory("cgi-fuzz.XXXXXX", scratch_)) {
        std::fprintf(stderr, "cgi-fuzz: cannot make a scratch directory in %s\n", scratch_.c_str());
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

std::string row_corpus(const Options &options, const std::string &scratch, const Slot &slot) {
    return options.corpus.empty() ? scratch + "/" + std::to_string(slot.index) + ".corpus"
                                  : options.corpus + "/" + file_name_of(slot.row.name);
}

// This program as a worker for the slot's row, with libFuzzer's flags.
std::vector<std::string> Run::worker_args(const Slot &slot, const std::string &state_path,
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

void Run::launch(Slot &slot) {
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
    std::vector<std::string> flags;
    // The worker may change only the scratch directory and its corpus.
    Barrier barrier{{scratch_}, {fs::path(handlers_).parent_path()}};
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
        } else {
            int seconds =
                std::max(1, static_cast<int>(slot.budget - seconds_since(slot.first_started)));
            flags.push_back("-max_total_time=" + std::to_string(seconds));
        }
        flags.insert(flags.end(), {"-len_control=0", "-use_value_profile=1", corpus});
    }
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

Verdict Run::replay(const Slot &slot, const std::string &body_path, bool symbolize) {
    Verdict verdict;
    std::string state_path = scratch_ + "/" + std::to_string(slot.index) + ".replay.state";
    std::string log_path = scratch_ + "/" + std::to_string(slot.index) + ".replay.log";
    SharedState *state = map_state(state_path, true);
    if (state == nullptr) {
        return verdict;
    }
    std::vector<std::string> args = {self_path(),
                                     "--handlers",
                                     handlers_,
                                     "--only",
                                     slot.row.name,
                                     "--replay",
                                     body_path,
                                     "--state",
                                     state_path,
                                     "--timeout",
                                     std::to_string(options_.timeout)};
    if (!options_.user.empty()) {
        args.insert(args.end(), {"--user", options_.user});
    }
    Barrier barrier{{scratch_},
                    {fs::path(handlers_).parent_path(), fs::path(body_path).parent_path()}};
    pid_t pid = start(args, log_path, locating_environment(symbolize), &barrier);
    int status = pid > 0 ? wait_for(pid, options_.timeout + 60.0) : 0;
    if (pid > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::string log = read_file(log_path);
        verdict.found = true;
        verdict.finding = classify(*state, log, status, options_.timeout);
        verdict.where = locate(log, handlers_);
    }
    munmap(state, sizeof(SharedState));
    return verdict;
}

// The smallest body that gives the same class at the same place, compared
// unsymbolized (the module offset, and the line UBSan names), which keeps
// each try short. A timeout keeps its body: each try would take as long.
std::string Run::smallest(const Slot &slot, const std::string &body, const Verdict &first) {
    if (mode_ != Mode::fuzz || first.finding.cls == "timeout" ||
        first.where.module_offset.empty()) {
        return body;
    }
    std::string path = scratch_ + "/" + std::to_string(slot.index) + ".candidate";
    auto gives = [&](const std::string &candidate) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << candidate;
        return replay(slot, path, false);
    };
    Verdict reference = gives(body);
    if (!reference.found || reference.finding.cls != first.finding.cls) {
        return body;
    }
    Clock::time_point begun = Clock::now();
    auto still = [&](const std::string &candidate) {
        if (seconds_since(begun) > kMinimizeSeconds) {
            return false;
        }
        Verdict now = gives(candidate);
        return now.found && now.finding.cls == reference.finding.cls &&
               now.where.module_offset == reference.where.module_offset &&
               now.where.file == reference.where.file && now.where.line == reference.where.line;
    };
    return minimize(body, still, kMinimizeTries);
}

// Reports a finding that the replay confirmed.
void Run::record(Slot &slot, const Verdict &verdict, const std::string &first_body,
                 const std::string &body_path, double took) {
    const Finding &finding = verdict.finding;
    reporter_.add({slot.row.name, finding.cls, finding.field, finding.detail, verdict.where,
                   body_path, first_body, "", took,
                   slot.state != nullptr ? slot.done_execs + slot.state->execs.load() : 0},
                  mode_ == Mode::fuzz);
}

// A finding of the row reported: the detectors' ones are passed by from
// now on.
void note_reported(Slot &slot, const Verdict &verdict) {
    slot.seen.push_back(finding_key(verdict.finding.cls, verdict.where));
    const std::string &cls = verdict.finding.cls;
    if ((cls == "command-injection" || cls == "path-traversal") &&
        !verdict.where.module_offset.empty()) {
        slot.known.push_back(verdict.where.module_offset);
    }
}

// A row fuzzed on: after a finding with --keep-going, or after one that
// did not reproduce. False when its budget is spent.
bool Run::relaunch(Slot &slot) {
    bool left = options_.runs != 0 ? slot.done_execs + slot.state->execs.load() <
                                         static_cast<uint64_t>(options_.runs)
                                   : seconds_since(slot.first_started) + 1 < slot.budget;
    if (mode_ != Mode::fuzz || !left) {
        return false;
    }
    launch(slot);
    return true;
}

void Run::finished(Slot &slot, int status) {
    slot.running = false;
    double took = seconds_since(slot.first_started);
    uint64_t execs = slot.done_execs + slot.state->execs.load();
    char line[256];
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && mode_ == Mode::regress) {
        slot.outcome += "; the corpus ran clean";
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::snprintf(line, sizeof line, "%s in %.0f s (%llu requests, %.0f/s)",
                      slot.seen.empty() ? "nothing" : "nothing more", took,
                      static_cast<unsigned long long>(execs), took > 0 ? execs / took : 0.0);
        if (slot.outcome.empty() || !slot.seen.empty()) {
            slot.outcome = slot.state->handler_runs.load() == 0 && slot.seen.empty()
                               ? "the handler never ran: the permission gate refuses the user"
                           : slot.seen.empty() ? std::string(line)
                                               : slot.outcome + "; " + line;
        }
        return;
    }
    std::string log = read_file(slot.log_path);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2 &&
        log.find("cgi-fuzz worker:") != std::string::npos && slot.state->execs.load() == 0 &&
        slot.state->found.load() == 0) {
        slot.outcome = "the worker did not start: " + line_with(log, "cgi-fuzz worker:");
        return;
    }
    // libFuzzer gives up on a row whose inputs reach no instrumented code.
    if (log.find("ERROR: no interesting inputs were found") != std::string::npos) {
        slot.outcome = "stopped: no input reached code built for fuzzing";
        slot.unfuzzable = true;
        return;
    }
    Finding finding = classify(*slot.state, log, status, options_.timeout);
    std::string found_path = scratch_ + "/" + std::to_string(slot.index) + ".found.body";
    std::string body(slot.state->body, std::min<uint32_t>(slot.state->body_size, kMaxBody));
    std::ofstream(found_path, std::ios::binary | std::ios::trunc) << body;
    Verdict verdict = replay(slot, found_path, true);
    if (!verdict.found || verdict.finding.cls != finding.cls) {
        std::printf("cgi-fuzz: %s in %s did not happen again in a fresh process (it depends on "
                    "what earlier requests left behind); not reported\n",
                    finding.cls.c_str(), slot.row.name.c_str());
        if (++slot.restarts < 3 && relaunch(slot)) {
            return;
        }
        if (slot.seen.empty()) {
            slot.outcome = finding.cls + " that did not reproduce";
        }
        return;
    }
    std::string key = finding_key(verdict.finding.cls, verdict.where);
    if (std::find(slot.seen.begin(), slot.seen.end(), key) == slot.seen.end()) {
        note_reported(slot, verdict);
        std::error_code ec;
        fs::create_directories(options_.artifacts, ec);
        // The first finding of a class keeps the plain name, that a replay
        // command and a regression run find it by.
        int same_class = 0;
        for (const std::string &seen : slot.seen) {
            same_class += seen.rfind(verdict.finding.cls + "@", 0) == 0;
        }
        std::string stem = options_.artifacts + "/" + file_name_of(slot.row.name) + "." +
                           verdict.finding.cls +
                           (same_class > 1 ? "-" + std::to_string(same_class) : "");
        std::ofstream(stem + ".first.body", std::ios::binary | std::ios::trunc) << body;
        std::ofstream(stem + ".body", std::ios::binary | std::ios::trunc)
            << smallest(slot, body, verdict);
        std::ofstream(stem + ".log", std::ios::binary | std::ios::trunc) << log;
        record(slot, verdict, stem + ".first.body", stem + ".body", took);
        std::snprintf(line, sizeof line, "%s after %.2f s (%llu requests)",
                      verdict.finding.cls.c_str(), took, static_cast<unsigned long long>(execs));
        slot.outcome = slot.seen.size() == 1 ? std::string(line) : slot.outcome + ", " + line;
    }
    if (options_.keep_going) {
        relaunch(slot);
    }
}

// The saved bodies of each row through a replay each; its corpora through
// a worker that runs every input once, in the main loop.
void Run::regress() {
    std::vector<std::string> names;
    for (const Slot &slot : slots_) {
        names.push_back(slot.row.name);
    }
    std::vector<RegressInputs> inputs = regress_inputs(options_.regress, names);
    for (Slot &slot : slots_) {
        const RegressInputs &mine = inputs[static_cast<size_t>(slot.index)];
        slot.corpora = mine.corpora;
        slot.state = map_state("", true);
        for (const std::string &body : mine.bodies) {
            Verdict verdict = replay(slot, body, true);
            std::string key = finding_key(verdict.finding.cls, verdict.where);
            if (verdict.found &&
                std::find(slot.seen.begin(), slot.seen.end(), key) == slot.seen.end()) {
                note_reported(slot, verdict);
                record(slot, verdict, body, body, 0);
            }
        }
        slot.outcome =
            std::to_string(mine.bodies.size()) + " saved bodies, " +
            std::to_string(mine.corpora.size()) + " corpus directories: " +
            (slot.seen.empty() ? "nothing found" : std::to_string(slot.seen.size()) + " found");
    }
}

size_t count_files(const std::string &dir) {
    std::error_code ec;
    size_t n = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
        n += entry.is_regular_file(ec);
    }
    return n;
}

// libFuzzer's merge over each row's corpus, into a fresh directory that
// then takes the corpus's place. Its inner runs start this program again
// with libFuzzer's flags alone: the environment tells them their row.
void Run::merge() {
    for (Slot &slot : slots_) {
        std::string corpus = row_corpus(options_, scratch_, slot);
        std::string reduced = scratch_ + "/" + std::to_string(slot.index) + ".merged";
        std::string state_path = scratch_ + "/" + std::to_string(slot.index) + ".state";
        std::error_code ec;
        fs::create_directories(reduced, ec);
        SharedState *state = map_state(state_path, true);
        size_t before = count_files(corpus);
        std::vector<std::string> args =
            worker_args(slot, state_path, {"-merge=1", reduced, corpus});
        std::string identity = handlers_ + '\x1f' + slot.row.name + '\x1f' + state_path + '\x1f' +
                               (options_.user.empty() ? "-" : options_.user);
        // libFuzzer's merge starts copies of this program, which the filter
        // allows only outside the namespaces; each copy runs its inputs behind
        // the filter and the stand-ins.
        bool merged = before != 0 && state != nullptr &&
                      run_to_end(args, scratch_ + "/merge.log", {"CGI_FUZZ_WORKER=" + identity});
        if (state != nullptr) {
            munmap(state, sizeof(SharedState));
        }
        if (before == 0) {
            slot.outcome = "no corpus in " + corpus;
        } else if (!merged) {
            slot.outcome = "the merge failed: " + read_file(scratch_ + "/merge.log").substr(0, 500);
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
std::string Run::coverage() {
    std::string profiles = scratch_ + "/profiles/";
    std::error_code ec;
    fs::create_directories(profiles, ec);
    for (Slot &slot : slots_) {
        std::vector<std::string> corpora =
            mode_ == Mode::regress ? slot.corpora
                                   : std::vector<std::string>{row_corpus(options_, scratch_, slot)};
        if (corpora.empty()) {
            continue;
        }
        std::string state_path = scratch_ + "/" + std::to_string(slot.index) + ".coverage.state";
        SharedState *state = map_state(state_path, true);
        std::vector<std::string> flags = {"-runs=0"};
        flags.insert(flags.end(), corpora.begin(), corpora.end());
        Barrier barrier{{scratch_}, {fs::path(handlers_).parent_path()}};
        barrier.readable.insert(barrier.readable.end(), corpora.begin(), corpora.end());
        if (state != nullptr) {
            // The inputs that --keep-going kept after a finding pass by it
            // here too: a finding would end the run before its profile.
            run_to_end(
                worker_args(slot, state_path, flags), scratch_ + "/coverage.log",
                {"LLVM_PROFILE_FILE=" + profiles + std::to_string(slot.index) + "-%p.profraw",
                 "CGI_FUZZ_PROFILE_DIR=" + profiles, known_places_setting(slot.known)},
                &barrier);
            munmap(state, sizeof(SharedState));
        }
    }
    std::string error;
    std::string index = coverage_report(handlers_, profiles, options_.coverage_report, error);
    if (index.empty()) {
        std::printf("cgi-fuzz: no coverage report: %s\n", error.c_str());
    }
    return index;
}

void Run::progress() {
    uint64_t execs = retired_execs_;
    int covered = 0;
    for (const Slot &slot : slots_) {
        if (slot.state != nullptr) {
            execs += slot.state->execs.load();
            covered += slot.state->handler_runs.load() != 0;
        }
    }
    double span = seconds_since(last_progress_);
    std::printf("cgi-fuzz: %.0f s: %.0f requests/s, rows covered %d/%zu, findings %zu\n",
                seconds_since(begun_), span > 0 ? (execs - last_execs_) / span : 0.0, covered,
                slots_.size(), reporter_.size());
    std::fflush(stdout);
    last_execs_ = execs;
    last_progress_ = Clock::now();
}

// Runs the queued slots' workers, --jobs at a time, until all have ended.
void Run::loop(std::vector<size_t> queue) {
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
        if (seconds_since(last_progress_) >= kProgressSeconds) {
            progress();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int Run::go() {
    if (!prepare()) {
        return 2;
    }
    size_t rows = slots_.size();
    size_t jobs = std::min<size_t>(static_cast<size_t>(options_.jobs), std::max<size_t>(rows, 1));
    double budget = std::max(1.0, options_.seconds * static_cast<double>(jobs) /
                                      static_cast<double>(std::max<size_t>(rows, 1)));
    std::vector<size_t> queue;
    if (mode_ == Mode::fuzz) {
        if (options_.runs != 0) {
            std::printf("cgi-fuzz: %zu row%s of %s, %ld requests each, %zu at a time\n", rows,
                        rows == 1 ? "" : "s", handlers_.c_str(), options_.runs, jobs);
        } else {
            std::printf("cgi-fuzz: %zu row%s of %s, about %.0f s each, %zu at a time\n", rows,
                        rows == 1 ? "" : "s", handlers_.c_str(), budget, jobs);
        }
        std::fflush(stdout);
        for (Slot &slot : slots_) {
            slot.budget = budget;
            queue.push_back(static_cast<size_t>(slot.index));
        }
    } else if (mode_ == Mode::regress) {
        regress();
        for (const Slot &slot : slots_) {
            if (!slot.corpora.empty()) {
                queue.push_back(static_cast<size_t>(slot.index));
            }
        }
    } else {
        merge();
    }
    loop(queue);
    for (const Slot &slot : slots_) {
        std::printf("cgi-fuzz: %s: %s\n", slot.row.name.c_str(), slot.outcome.c_str());
    }
    bool unfuzzable = false;
    for (const Slot &slot : slots_) {
        unfuzzable |= slot.unfuzzable;
    }
    if (unfuzzable) {
        std::printf("cgi-fuzz: %s is not built for fuzzing: build it with clang and the flags of "
                    "pkg-config's cgiruntime-fuzz\n",
                    handlers_.c_str());
    }
    std::string index = options_.coverage_report.empty() ? "" : coverage();
    bool written = reporter_.finish(options_.sarif);
    size_t findings = reporter_.size();
    std::printf("cgi-fuzz: %zu finding%s in %zu row%s, %.0f s%s\n", findings,
                findings == 1 ? "" : "s", rows, rows == 1 ? "" : "s", seconds_since(begun_),
                index.empty() ? "" : (", coverage report: file://" + index).c_str());
    std::error_code ec;
    fs::remove_all(scratch_, ec);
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
