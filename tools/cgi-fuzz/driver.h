// SPDX-License-Identifier: MIT
// The three ways cgi-fuzz runs: the driver that fuzzes a library's rows in
// worker processes and reports, the worker (libFuzzer over one row), and
// the replay of one saved body.
#pragma once

#include "options.h"

namespace cgifuzz {

int fuzz_main(const Options &options);
int replay_main(const Options &options);
// argv: cgi-fuzz --worker LIB ROW STATE USER [libFuzzer flags and corpus]
int worker_main(int argc, char **argv);

} // namespace cgifuzz
