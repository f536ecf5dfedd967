// SPDX-License-Identifier: MIT
// One body through one row, in a fresh process behind the sandbox, for the
// verdict that confirms a worker's finding, minimizes its body or runs a
// saved one.
#pragma once

#include <string>

#include "classify.h"
#include "slots.h"

namespace cgifuzz {

// What the body in body_path does to the slot's row; symbolize names the
// source lines of the finding's place (slower), else its module offsets.
Verdict replay(Slots &slots, const Slot &slot, const std::string &body_path, bool symbolize);

} // namespace cgifuzz
