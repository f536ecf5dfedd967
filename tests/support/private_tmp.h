// SPDX-License-Identifier: MIT
// A /tmp of the test process's own. The module and the tools use fixed
// names there (the collector's socket /tmp/func_stat, /tmp/time_tz, the
// installer's files), so two test runs on one machine, or a host serving
// beside them, would otherwise meet in them.
#pragma once

namespace cgitest {

// Moves the process into a mount namespace of its own with an empty tmpfs
// on /tmp; the programs it starts inherit it. As root this is a mount
// namespace alone; otherwise a user namespace that maps the user to
// itself comes with it, so that the process keeps its own identity. Where
// the machine allows neither, one line on standard error says so and the
// process goes on with the shared /tmp. Every test program does this
// before main; later calls give the first one's answer.
bool enter_private_tmp();

} // namespace cgitest
