// Starting the archive and file tools: found by name on the search path,
// given their arguments as separate strings, never through a shell.
#pragma once

namespace cgi::webstyle {

// Runs argv[0] with the null-terminated argument vector argv, its standard
// output on /dev/null, and waits for it. True only when it exited normally
// with status 0; a program that cannot be started has failed.
bool run_tool(const char *const *argv);

} // namespace cgi::webstyle
