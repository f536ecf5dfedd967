// SPDX-License-Identifier: MIT
// The command line of cgi-fuzz.
#pragma once

#include <string>

namespace cgifuzz {

struct Options {
    std::string handlers;
    int seconds = 60;
    std::string only;
    int jobs = 1;
    std::string corpus;
    std::string artifacts = "cgi-fuzz-artifacts";
    std::string user; // PERM,CHECK_TYPE
    int timeout = 2;
    std::string replay;
    std::string state; // where a replay leaves its verdict for the driver
};

extern const char kUsage[];

// Exits with status 2 and the usage on a bad command line, 0 after --help.
Options parse_options(int argc, char **argv);

} // namespace cgifuzz
