// SPDX-License-Identifier: MIT
// The tools' command lines: one line for a usage error, naming what is
// wrong and pointing at --help, so that the error does not scroll away
// behind the whole help text.
#pragma once

#include <getopt.h>

#include <string>

namespace cgitools {

// Prints "PROGRAM: MESSAGE; try --help" on standard error and exits 2.
[[noreturn]] void usage_error(const char *program, const std::string &message);

// getopt_long for the tools: the next option's value, or -1 after the last.
// An unknown or ambiguous option, a missing value or a value given to an
// option that takes none ends the program through usage_error.
int next_option(const char *program, int argc, char **argv, const char *short_options,
                const option *long_options);

} // namespace cgitools
