// SPDX-License-Identifier: MIT
// The barrier around each worker and replay: namespaces of its own (users
// when not root, mounts with everything read-only but a private /tmp and
// the directories cgi-fuzz writes, pids, network with only loopback, IPC,
// host name), no new privileges, no capabilities, death with its parent,
// and a system-call filter that refuses exec, signals past the worker and
// the calls that would reach out of the namespaces. The libc stand-ins stay
// in front as the detectors; the barrier holds for what passes them by.
#pragma once

#include <string>
#include <vector>

namespace cgifuzz {

// Why the namespaces cannot be made on this machine, or "" when they can.
// Tried in a short-lived child.
std::string sandbox_unavailable();

// Puts the calling process, which must be single-threaded, behind the
// namespaces, with writable the only directories it may change (they must
// exist); readable ones under /tmp, which a private /tmp would hide, stay
// in view read-only, like the working directory and this program's own. With namespaces, returns in
// a new process, the second of a new pid namespace, whose first reaps and whose caller outside
// relays its end (exit status or signal) and ends with it: the caller never returns. Without them,
// returns false with why set, in the same process, which still gets its own session, no new
// privileges and death with its parent.
bool enter_sandbox(const std::vector<std::string> &writable,
                   const std::vector<std::string> &readable, std::string &why);

// Runs this program again with its own command line, as the process that
// enter_sandbox returned in: a fresh start for the sanitizers, whose
// records still name the threads of the caller. Does not return.
[[noreturn]] void restart_self();

// True when this process was started behind the namespaces.
bool inside_sandbox();

// Installs the system-call filter. From here on exec is refused, and so is
// a signal to any process outside the worker, which the filter's trap
// handler reports as a finding while a handler may run.
bool lock_sandbox(std::string &why);

} // namespace cgifuzz
