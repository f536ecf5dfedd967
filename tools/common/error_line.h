// SPDX-License-Identifier: MIT
// A line on standard error, written with one write(): lines from threads,
// from the children of a process and from its signal handlers then never
// run into each other.
#pragma once

#include <string_view>

namespace cgitools {

// Writes "PROGRAM: TEXT\n" on descriptor 2; what does not fit in one write
// is lost, as nothing is there to report it to.
void error_line(std::string_view program, std::string_view text);

} // namespace cgitools
