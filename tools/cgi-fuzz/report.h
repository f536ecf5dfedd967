// SPDX-License-Identifier: MIT
// A finding as cgi-fuzz reports it, and the machine-readable forms of a
// run's findings: SARIF 2.1.0 for code-scanning tools, and JSON lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cgifuzz {

// Where in the handler library's sources a finding happened: the first
// frame of the library on the stack of the sanitizer's report or of the
// stand-in that saw the command or path.
struct Location {
    std::string file; // as the debug information names it; empty when unknown
    int line = 0;
    std::string function;
    std::string module_offset; // "LIB+0xOFFSET", when the frame is known at all

    // What tells two findings of a class apart.
    std::string key() const {
        return file.empty() ? module_offset : file + ":" + std::to_string(line);
    }
};

struct Report {
    std::string row;
    std::string cls;
    std::string field;
    std::string detail;
    Location location;
    std::string body;       // the smallest body found that gives the same
    std::string first_body; // the body first found
    std::string replay;     // a command line that shows the finding again
    double seconds = 0;
    unsigned long long requests = 0;
};

// The SARIF log of the findings; false when path cannot be written.
bool write_sarif(const std::string &path, const std::vector<Report> &reports);
// One line of JSON for the finding, with its newline.
std::string json_line(const Report &report);

} // namespace cgifuzz
