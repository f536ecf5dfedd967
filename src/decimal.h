// SPDX-License-Identifier: MIT
// Decimal numbers in request and environment texts, read the way atol reads
// them but 64 bits wide on every build. long has 32 bits on the router and
// 64 on a build machine: read through it, '4294967297' would saturate to
// 2147483647 on one and be 4294967297 on the other, so that a range test or
// the low bits kept would differ between them.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace cgi {

// Leading white space and a sign, then digits up to the first other
// character; 0 when there are none. A number past the 64-bit range reads as
// its nearest end, so that no number wraps into range. *end, when asked for,
// is where reading stopped: text itself when no digits were read.
inline int64_t read_decimal(const char *text, const char **end = nullptr) {
    char *stop = nullptr;
    long long value = std::strtoll(text, &stop, 10);
    if (end != nullptr) {
        *end = stop != nullptr ? stop : text;
    }
    return value;
}

inline bool fits_int32(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// The low 32 bits of the number, as atoi gives them on a 64-bit build.
inline int32_t low_int32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

inline int32_t read_int32(const char *text) {
    return low_int32(read_decimal(text));
}

} // namespace cgi
