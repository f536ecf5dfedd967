// SPDX-License-Identifier: MIT
// The handler library under test, loaded into this process, and one
// request through the module's real main for the row being fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace cgifuzz {

struct TargetSetup {
    std::string handlers; // the library
    std::string row;      // the CGI name; empty to only list the rows
    std::string user;     // PERM,CHECK_TYPE; empty for "0,2" (the gate waived)
    SharedState *state = nullptr;
    // A finding ends a replay with the verdict and status 1, a worker with
    // kFoundStatus (hooks.h) for the driver to read the state.
    bool replay = false;
};

struct Row {
    std::string name;
    uint32_t perm_mask;
};

// Loads the library (RTLD_NOW | RTLD_GLOBAL, so that its coverage counters
// register with the fuzzer) and the module it links, and finds the row.
// With serve set, also readies the process to run requests: descriptors 0,
// 1 and 31 on /dev/null, the user and client in the environment. On
// failure sets error and returns false.
bool load_target(const TargetSetup &setup, bool serve, std::string &error);
// The rows of the loaded library's table, in order.
std::vector<Row> target_rows();

// Runs one request with this body for the row, as a host does.
void run_request(std::string &body);

} // namespace cgifuzz
