// SPDX-License-Identifier: MIT
// The driver's runs over inputs already found rather than new ones: the
// saved bodies of --regress, the reduction of --merge, and the corpus run
// behind a --coverage-report.
#pragma once

#include <string>

#include "findings.h"
#include "slots.h"

namespace cgifuzz {

// Each row's saved bodies replayed, each finding reported once; the rows'
// corpus directories kept in their slots for the main loop.
void replay_saved_bodies(Slots &slots, Findings &findings);
// Each row's --corpus reduced to the inputs that add coverage.
void merge_corpora(Slots &slots);
// The HTML report's index file, or "" (with the reason printed).
std::string coverage_of_corpora(Slots &slots);

} // namespace cgifuzz
