// SPDX-License-Identifier: MIT
// What ended a worker or a replay, told from what it left behind: the
// shared state, its log and its exit status.
#pragma once

#include <string>

#include "report.h"
#include "state.h"

namespace cgifuzz {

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

// The finding of a worker or a replay that did not end cleanly, from its
// state, its log and its wait status; timeout is the run's --timeout.
Finding classify(const SharedState &state, const std::string &log, int status, int timeout);

// The line of log holding needle, without the sanitizers' ==PID== lead;
// "" when none does.
std::string line_with(const std::string &log, const char *needle);

// What tells findings of a row apart: the class and the source line, or
// for a timeout the function it was in (where a spin is stopped varies).
std::string finding_key(const std::string &cls, const Location &where);

} // namespace cgifuzz
