// SPDX-License-Identifier: MIT
// MAC addresses between six bytes and text.
#include <cctype>
#include <cstdint>
#include <cstring>

#include <cgiruntime/validate.h>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kNotHex = 16;

constexpr size_t kMacBytes = 6;
// Byte k is spelt by the characters at 3k and 3k + 1; the third of each
// group is a separator that is not looked at.
constexpr size_t kMacTextLength = 17;

constexpr size_t kCopiedLength = 24;
char mactomac_buffer[kCopiedLength + 1];

} // namespace

extern "C" {

CGI_API void MacToStr(char *buffer, const uint8_t *mac) {
    if (buffer == nullptr || mac == nullptr) {
        return;
    }
    char *p = buffer;
    for (size_t k = 0; k < kMacBytes; ++k) {
        if (k > 0) {
            *p++ = '-';
        }
        *p++ = kHexDigits[mac[k] >> 4];
        *p++ = kHexDigits[mac[k] & 0x0F];
    }
    *p = '\0';
}

CGI_API char *mactomac(const char *text) {
    std::memset(mactomac_buffer, 0, sizeof mactomac_buffer);
    if (text != nullptr) {
        std::memcpy(mactomac_buffer, text, strnlen(text, kCopiedLength));
    }
    for (char &c : mactomac_buffer) {
        if (c == ':') {
            c = '-';
        }
    }
    return mactomac_buffer;
}

CGI_API int hchartoi(char c) {
    int upper = std::toupper(static_cast<unsigned char>(c));
    // memchr over the sixteen digits only, so that NUL is no match.
    const void *found = std::memchr(kHexDigits, upper, kNotHex);
    return found != nullptr ? static_cast<int>(static_cast<const char *>(found) - kHexDigits)
                            : kNotHex;
}

CGI_API int parse_mac(const char *text, uint8_t *mac) {
    if (mac == nullptr) {
        return 0;
    }
    // A short text is read as if NULs followed it; nothing past its own NUL.
    size_t length = text != nullptr ? strnlen(text, kMacTextLength) : 0;
    auto at = [&](size_t pos) { return pos < length ? text[pos] : '\0'; };
    for (size_t k = 0; k < kMacBytes; ++k) {
        unsigned high = static_cast<unsigned>(hchartoi(at(3 * k)));
        unsigned low = static_cast<unsigned>(hchartoi(at(3 * k + 1)));
        // A non-hex first digit adds 0 (16 * 16 wraps) and a second adds 16.
        mac[k] = static_cast<uint8_t>(((high * 16) % 256 + low) % 256);
    }
    return 0;
}

} // extern "C"
