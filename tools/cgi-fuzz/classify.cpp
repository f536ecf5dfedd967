// SPDX-License-Identifier: MIT
#include "classify.h"

#include <sys/wait.h>

#include <algorithm>

namespace cgifuzz {
namespace {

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

} // namespace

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

std::string finding_key(const std::string &cls, const Location &where) {
    return cls + "@" + (cls == "timeout" ? where.function : where.key());
}

} // namespace cgifuzz
