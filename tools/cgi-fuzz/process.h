// SPDX-License-Identifier: MIT
// The driver's child processes: this program again (a worker, a replay) or
// one of the LLVM tools, each with its output into a log file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cgifuzz {

std::string read_file(const std::string &path);
std::string self_path();
// text as one word for a POSIX shell.
std::string shell_word(const std::string &text);

// What a process started behind the sandbox may change (writable) and
// what under /tmp it still sees, read-only (readable).
struct Barrier {
    std::vector<std::string> writable;
    std::vector<std::string> readable;
};

// Starts args (args[0] found in PATH unless it holds a '/'), its standard
// output and error into log, env added to its environment, behind the
// sandbox when barrier is given; -1 when it could not start.
pid_t start(const std::vector<std::string> &args, const std::string &log,
            const std::vector<std::string> &env = {}, const Barrier *barrier = nullptr);
// The status of a process started here; one that runs past limit seconds
// is killed.
int wait_for(pid_t pid, double limit);
// Starts args and waits for it: true when it exited with status 0.
bool run_to_end(const std::vector<std::string> &args, const std::string &log,
                const std::vector<std::string> &env = {}, const Barrier *barrier = nullptr);

} // namespace cgifuzz
