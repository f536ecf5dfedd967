// SPDX-License-Identifier: MIT
// Decoding of '+', %XX and \uXXXX escapes; \u code units come out as UTF-8.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <cgiruntime/codec.h>

#include "free_ptr.h"

namespace {

using Utf8Buffer = cgi::FreePtr<char>;

// Letters past 'f' are not refused: they count on up to 35, and the byte
// formula of a percent escape takes such values as they are.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
    std::array<uint8_t, 256> values{};
    for (int c = '0'; c <= '9'; ++c) {
        values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'a' + 10);
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        values[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
    }
    return values;
}();

unsigned hex_digit_value(char c) {
    return kDigitValues[static_cast<unsigned char>(c)];
}

// One UTF-8 sequence of one, two or three bytes per unit; surrogates are
// encoded one by one like any other unit. Returns the bytes written, without
// the terminator; on allocation failure 0 and a null buffer.
int32_t ucs2_to_utf8(const uint16_t *units, int32_t byte_len, char **out) {
    size_t count = byte_len > 0 ? static_cast<size_t>(byte_len) / 2 : 0;
    auto *text = static_cast<unsigned char *>(std::calloc(count * 3 + 1, 1));
    *out = reinterpret_cast<char *>(text);
    if (text == nullptr) {
        return 0;
    }
    size_t n = 0;
    for (size_t k = 0; k < count; ++k) {
        uint16_t u = units[k];
        if (u < 0x80) {
            text[n++] = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            text[n++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            text[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            text[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            text[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            text[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    return static_cast<int32_t>(n);
}

constexpr int32_t kUnicodeEscapeLength = 6; // backslash, 'u', four digits
constexpr int32_t kPercentEscapeLength = 3; // '%', two digits

// The code unit of a backslash-u escape: up to four characters after the 'u',
// none past the input or a NUL, read as strtol reads base 16.
uint16_t escape_unit(const char *digits, int32_t available) {
    char field[5] = {};
    for (int32_t k = 0; k < 4 && k < available && digits[k] != '\0'; ++k) {
        field[k] = digits[k];
    }
    return static_cast<uint16_t>(std::strtol(field, nullptr, 16));
}

} // namespace

extern "C" CGI_API int urldeunicode(const char *in, int32_t in_len, char *out, int32_t out_size) {
    if (in == nullptr || out == nullptr || in_len <= 0 || out_size <= 0) {
        return -1;
    }
    // Wider than the lengths, so that stepping over an escape cannot overflow.
    int64_t i = 0;
    int64_t o = 0;
    while (i < in_len && o < out_size) {
        char c = in[i];
        if (c == '+') {
            out[o++] = ' ';
            ++i;
        } else if (c == '\\' && i + 1 < in_len && in[i + 1] == 'u') {
            uint16_t unit = escape_unit(in + i + 2, static_cast<int32_t>(in_len - i - 2));
            char *raw = nullptr;
            int32_t n = ucs2_to_utf8(&unit, sizeof unit, &raw);
            Utf8Buffer utf8(raw);
            if (n > out_size - o) {
                break; // a sequence is written whole or not at all
            }
            if (utf8 != nullptr) {
                std::memcpy(out + o, utf8.get(), static_cast<size_t>(n));
                o += n;
            }
            i += kUnicodeEscapeLength;
        } else if (c == '%' && i + 2 < in_len) {
            unsigned hi = hex_digit_value(in[i + 1]);
            unsigned lo = hex_digit_value(in[i + 2]);
            out[o++] = static_cast<char>(((hi * 16) & 0xFF) | lo);
            i += kPercentEscapeLength;
        } else if (c == '%') {
            ++i; // too short to be an escape: dropped, what follows stays plain
        } else {
            out[o++] = c;
            ++i;
        }
    }
    return 0;
}
