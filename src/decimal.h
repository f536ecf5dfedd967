// Decimal numbers in form values, read alike on every build: leading white
// space and a sign, then digits up to the first other character; 0 when
// there are none. The reading is 64 bits wide whatever the width of long
// (32 bits on the router), and a number past that range stays at its
// nearest end, so that no number wraps into range.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace cgi {

// *end, when asked for, is where reading stopped: text itself when no
// digits were read.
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

} // namespace cgi
