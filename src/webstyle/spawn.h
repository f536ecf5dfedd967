// SPDX-License-Identifier: MIT
// Starting the archive and file tools: found by name on the search path,
// given their arguments as separate strings, never through a shell.
//
// A started program has /dev/null on standard input and standard output,
// the module's standard error, and no other descriptor of the process,
// whatever the host left open (the client connection, the request body).
// Its signal mask is empty and every signal has its default action, so
// that a SIGPIPE the host ignores or the module blocks still ends a tool
// whose reader has gone, as the tools expect.
#pragma once

#include <sys/types.h>

namespace cgi::webstyle {

// Runs argv[0] with the null-terminated argument vector argv and waits for
// it. True only when it exited normally with status 0; a program that
// cannot be started has failed.
bool run_tool(const char *const *argv);

// Starts argv[0] as run_tool does, but with its standard output on
// output_fd. The process id, or -1 when it cannot be started.
pid_t start_tool(const char *const *argv, int output_fd);

// Waits for a started tool; true only when it exited normally with status 0.
bool tool_succeeded(pid_t pid);

} // namespace cgi::webstyle
