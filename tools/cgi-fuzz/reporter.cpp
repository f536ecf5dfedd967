// SPDX-License-Identifier: MIT
#include "reporter.h"

#include <unistd.h>

#include "find_beside.h"
#include "process.h"

namespace cgifuzz {
namespace {

constexpr const char *kInstalledBinDir = CGI_FUZZ_BIN_TO_BIN;

std::string at_text(const Location &where) {
    if (where.file.empty()) {
        return where.module_offset.empty() ? "(unknown)" : where.module_offset;
    }
    std::string text = where.file + ":" + std::to_string(where.line);
    return where.function.empty() ? text : text + " (" + where.function + ")";
}

} // namespace

Reporter::~Reporter() {
    if (json_ != nullptr) {
        std::fclose(json_);
    }
}

bool Reporter::open_json(const std::string &path) {
    json_ = std::fopen(path.c_str(), "w");
    return json_ != nullptr;
}

// The line that shows the finding again: the replay, which runs behind the
// sandbox whatever the class, or, when request is set, the request through
// cgi-call, which does what the handler asks.
std::string Reporter::replay_line(const Report &report, bool request) const {
    if (!request) {
        return self_path() + " --handlers " + shell_word(handlers_) + " --only " +
               shell_word(report.row) + (user_.empty() ? "" : " --user " + user_) + " --replay " +
               shell_word(report.body);
    }
    std::string user = user_.empty() ? "0,2" : user_;
    std::string cgi_call = cgitools::find_beside("cgi-call", kInstalledBinDir, X_OK);
    // A library built for fuzzing needs the sanitizers' runtime in front.
    return std::string("LD_PRELOAD=") + CGI_FUZZ_ASAN_RUNTIME + " ASAN_OPTIONS=detect_leaks=" +
           (report.detail.find("LeakSanitizer") != std::string::npos ? "1" : "0") + " " +
           (cgi_call.empty() ? "cgi-call" : shell_word(cgi_call)) + " --handlers " +
           shell_word(handlers_) + " --perm " + user.substr(0, user.find(',')) + " --check-type " +
           user.substr(user.find(',') + 1) + " --body-file " + shell_word(report.body) +
           " /cgi-bin/" + shell_word(report.row);
}

void Reporter::add(Report report, bool with_requests) {
    report.replay = replay_line(report, false);
    std::printf("cgi-fuzz: found %s in %s\n", report.cls.c_str(), report.row.c_str());
    std::printf("  field: %s\n", report.field.empty() ? "(unknown)" : report.field.c_str());
    std::printf("  what: %s\n", report.detail.c_str());
    std::printf("  at: %s\n", at_text(report.location).c_str());
    std::printf("  body: %s\n", report.body.c_str());
    if (report.first_body != report.body) {
        std::printf("  first body: %s\n", report.first_body.c_str());
    }
    std::printf("  replay: %s\n", report.replay.c_str());
    std::printf("  request: %s\n    (this one does what the handler asks: run it on a test "
                "device only)\n",
                replay_line(report, true).c_str());
    if (with_requests) {
        std::printf("  after %.2f s and %llu requests\n", report.seconds, report.requests);
    }
    std::fflush(stdout);
    if (json_ != nullptr) {
        std::fputs(json_line(report).c_str(), json_);
        std::fflush(json_);
    }
    reports_.push_back(std::move(report));
}

bool Reporter::finish(const std::string &sarif) {
    bool written = sarif.empty() || write_sarif(sarif, reports_);
    if (!written) {
        std::fprintf(stderr, "cgi-fuzz: cannot write %s\n", sarif.c_str());
    }
    if (json_ != nullptr) {
        written &= std::fclose(json_) == 0;
        json_ = nullptr;
    }
    return written;
}

} // namespace cgifuzz
