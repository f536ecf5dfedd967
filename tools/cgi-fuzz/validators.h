// SPDX-License-Identifier: MIT
// For each of the module's checks, values that pass it, values at its
// edges and values just past them: what the mutator feeds a field once it
// has seen the check judge it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "knowledge.h"

namespace cgifuzz {

struct JudgeValues {
    const char *const *pass;
    size_t pass_count;
    const char *const *edge;
    size_t edge_count;
    const char *const *past;
    size_t past_count;
    // A check that refuses only these bytes lets any other text through: the
    // mutator's own values, with them taken out, pass it. Null for a check
    // of a form.
    const char *refused;
};

// One judge's values (judge is a single bit).
const JudgeValues &values_of(Judge judge);

// The judge that decides most of a field judged by several (a netmask over
// the dotted quad that it is parsed as, say).
Judge strictest(uint32_t judges);

} // namespace cgifuzz
