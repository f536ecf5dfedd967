// SPDX-License-Identifier: MIT
// A set of group ids 0 to 255: id i is bit i % 32 of word i / 32, in the
// machine's byte order, since the set lives only in records shared in memory.
#pragma once

#include <cstdint>

#include <cgiruntime/rules.h>

namespace cgi::rules {

inline constexpr uint32_t kGroupIdCount = 256;

static_assert(sizeof(group_bitmap) == 32 && sizeof(group_bitmap{}.words) * 8 == kGroupIdCount);

// 1 when id is in the set. Callers bound ids first; an id past 255 is in no
// set, so a stray one never reads outside the words.
inline int group_bitmap_test(uint32_t id, const group_bitmap *bitmap) {
    if (id >= kGroupIdCount) {
        return 0;
    }
    return static_cast<int>((bitmap->words[id >> 5] >> (id & 31)) & 1u);
}

// Adds id to the set; an id past 255 is ignored. Returns 0.
inline int group_bitmap_set(uint32_t id, group_bitmap *bitmap) {
    if (id < kGroupIdCount) {
        bitmap->words[id >> 5] |= 1u << (id & 31);
    }
    return 0;
}

} // namespace cgi::rules
