// SPDX-License-Identifier: MIT
// The command line of cgi-fuzz.
#pragma once

#include <string>
#include <vector>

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
    std::string state;                // where a replay leaves its verdict for the driver
    std::string sarif;                // findings as SARIF 2.1.0
    std::string json;                 // findings as JSON lines
    bool keep_going = false;          // every distinct finding of a row, not the first
    std::vector<std::string> regress; // run these bodies and corpora, no mutation
    long runs = 0;                    // requests per row instead of a time budget
    unsigned seed = 0;                // 0: a seed of libFuzzer's choosing
    bool merge = false;               // reduce --corpus to the inputs that add coverage
    std::string coverage_report;      // HTML coverage of the library from the corpus
};

extern const char kUsage[];

// Exits with status 2 and the usage on a bad command line, 0 after --help.
Options parse_options(int argc, char **argv);

} // namespace cgifuzz
