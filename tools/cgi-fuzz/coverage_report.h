// SPDX-License-Identifier: MIT
// The HTML coverage report of a handler library, from the profiles that
// its runs over the corpus wrote.
#pragma once

#include <string>

namespace cgifuzz {

// Merges the *.profraw files in profiles (a directory) and writes the
// report of library into out with llvm-cov: lines, regions and branches
// reached and not. Returns the report's index.html, or "" with error set.
std::string coverage_report(const std::string &library, const std::string &profiles,
                            const std::string &out, std::string &error);

} // namespace cgifuzz
