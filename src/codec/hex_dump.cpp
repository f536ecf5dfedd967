// SPDX-License-Identifier: MIT
// Hex dumps of texts and byte runs on standard output, for debugging.
#include <cstdint>
#include <cstdio>

#include <cgiruntime/codec.h>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kLineSize = 1024;
// Two digits a byte and the line's terminator: bytes past these are not shown.
constexpr size_t kMaxBytes = (kLineSize - 2) / 2;

// The line ends at the first NUL when stop_at_nul, else after count bytes.
void dump_bytes(const unsigned char *bytes, size_t count, bool stop_at_nul) {
    char line[kLineSize] = {};
    size_t n = 0;
    for (size_t k = 0; k < count && k < kMaxBytes; ++k) {
        if (stop_at_nul && bytes[k] == 0) {
            break;
        }
        line[n++] = kHexDigits[bytes[k] >> 4];
        line[n++] = kHexDigits[bytes[k] & 0x0F];
    }
    std::puts(line);
}

} // namespace

extern "C" {

CGI_API void dump_utf8(const char *text) {
    // SIZE_MAX: the NUL ends the line; nothing past it is read.
    dump_bytes(reinterpret_cast<const unsigned char *>(text), text != nullptr ? SIZE_MAX : 0, true);
}

CGI_API void dump_unicode(const void *bytes, int32_t count) {
    size_t n = bytes != nullptr && count > 0 ? static_cast<size_t>(count) : 0;
    dump_bytes(static_cast<const unsigned char *>(bytes), n, false);
}

} // extern "C"
