// SPDX-License-Identifier: MIT
#include "findings.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "known.h"
#include "minimize.h"
#include "process.h"
#include "replay.h"
#include "regress.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

// Replays that minimizing one finding may take, and for how long.
constexpr int kMinimizeTries = 150;
constexpr double kMinimizeSeconds = 8;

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

} // namespace

void Findings::finished(Slot &slot, int status) {
    slot.running = false;
    double took = seconds_since(slot.first_started);
    uint64_t execs = slot.done_execs + slot.state->execs.load();
    char line[256];
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && slots_.mode() == Mode::regress) {
        slot.outcome += "; the corpus ran clean";
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::snprintf(line, sizeof line, "%s in %.0f s (%llu requests, %.0f/s)",
                      slot.seen.empty() ? "nothing" : "nothing more", took,
                      static_cast<unsigned long long>(execs),
                      took > 0 ? static_cast<double>(execs) / took : 0.0);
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
    judge(slot, status, log, took, execs);
}

// A worker that stopped on a finding: the finding confirmed by a replay
// of its body, else the row fuzzed on.
void Findings::judge(Slot &slot, int status, const std::string &log, double took, uint64_t execs) {
    Finding finding = classify(*slot.state, log, status, options_.timeout);
    std::string found_path = slots_.scratch() + "/" + std::to_string(slot.index) + ".found.body";
    std::string body(slot.state->body, std::min<uint32_t>(slot.state->body_size, kMaxBody));
    std::ofstream(found_path, std::ios::binary | std::ios::trunc) << body;
    Verdict verdict = replay(slots_, slot, found_path, true);
    if (!verdict.found || verdict.finding.cls != finding.cls) {
        std::printf("cgi-fuzz: %s in %s did not happen again in a fresh process (it depends on "
                    "what earlier requests left behind); not reported\n",
                    finding.cls.c_str(), slot.row.name.c_str());
        if (++slot.restarts < 3 && slots_.relaunch(slot)) {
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
        save(slot, verdict, body, log, took, execs);
    }
    if (options_.keep_going) {
        slots_.relaunch(slot);
    }
}

// A confirmed finding new to its row: its first and smallest bodies and
// its log saved, the finding reported, the row's outcome told.
void Findings::save(Slot &slot, const Verdict &verdict, const std::string &body,
                    const std::string &log, double took, uint64_t execs) {
    char line[256];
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
    std::snprintf(line, sizeof line, "%s after %.2f s (%llu requests)", verdict.finding.cls.c_str(),
                  took, static_cast<unsigned long long>(execs));
    slot.outcome = slot.seen.size() == 1 ? std::string(line) : slot.outcome + ", " + line;
}

// The smallest body that gives the same class at the same place, compared
// unsymbolized (the module offset, and the line UBSan names), which keeps
// each try short. A timeout keeps its body: each try would take as long.
std::string Findings::smallest(const Slot &slot, const std::string &body, const Verdict &first) {
    if (slots_.mode() != Mode::fuzz || first.finding.cls == "timeout" ||
        first.where.module_offset.empty()) {
        return body;
    }
    std::string path = slots_.scratch() + "/" + std::to_string(slot.index) + ".candidate";
    auto gives = [&](const std::string &candidate) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << candidate;
        return replay(slots_, slot, path, false);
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
void Findings::record(Slot &slot, const Verdict &verdict, const std::string &first_body,
                      const std::string &body_path, double took) {
    const Finding &finding = verdict.finding;
    reporter_.add({slot.row.name, finding.cls, finding.field, finding.detail, verdict.where,
                   body_path, first_body, "", took,
                   slot.state != nullptr ? slot.done_execs + slot.state->execs.load() : 0},
                  slots_.mode() == Mode::fuzz);
}

void Findings::saved_body(Slot &slot, const Verdict &verdict, const std::string &body) {
    std::string key = finding_key(verdict.finding.cls, verdict.where);
    if (verdict.found && std::find(slot.seen.begin(), slot.seen.end(), key) == slot.seen.end()) {
        note_reported(slot, verdict);
        record(slot, verdict, body, body, 0);
    }
}

} // namespace cgifuzz
