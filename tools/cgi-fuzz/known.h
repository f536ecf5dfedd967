// SPDX-License-Identifier: MIT
// The places of the detectors' findings that a row has reported already,
// which a worker fuzzing on with --keep-going passes by.
#pragma once

#include <string>
#include <vector>

namespace cgifuzz {

// The environment variable in which the driver names the places, one
// "MODULE+0xOFFSET" a line, as the sanitizers' frames give them.
inline constexpr const char *kKnownPlaces = "CGI_FUZZ_KNOWN";

std::string known_places_setting(const std::vector<std::string> &places);

// True when a frame of the current stack is at one of the known places:
// the call that a detector judges came from where an earlier finding's
// did, and is refused as any other call is, without a finding.
bool at_known_place();

} // namespace cgifuzz
