// SPDX-License-Identifier: MIT
// The source line of a finding, read from the stack traces that a replay
// prints in the frame format set here.
#pragma once

#include <string>
#include <vector>

#include "report.h"

namespace cgifuzz {

// The environment of a replay whose report is read for a location: the
// sanitizers print every frame on a line of their own with the module,
// offset, file, line and function, and UBSan prints its stack. Symbolized
// with llvm-symbolizer when the machine has one; unsymbolized, a frame
// still has its module and offset, which is enough to compare two places.
std::vector<std::string> locating_environment(bool symbolize);

// The finding's place in library (an absolute path): the location that
// UBSan's report names, else the first frame of the library on the first
// stack in log.
Location locate(const std::string &log, const std::string &library);

} // namespace cgifuzz
