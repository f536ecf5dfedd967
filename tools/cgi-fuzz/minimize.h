// SPDX-License-Identifier: MIT
// The smallest body that still gives a finding.
#pragma once

#include <functional>
#include <string>

namespace cgifuzz {

// Shrinks body while still(candidate) holds: first whole name=value pairs
// go, then ever smaller runs of bytes. Tries at most tries candidates.
std::string minimize(const std::string &body, const std::function<bool(const std::string &)> &still,
                     int tries);

} // namespace cgifuzz
