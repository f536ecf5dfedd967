// SPDX-License-Identifier: MIT
#include "encodings.h"

#include <cstdint>

namespace cgifuzz {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int base64_digit(char c) {
    for (int i = 0; i < 64; ++i) {
        if (kBase64[i] == c) {
            return i;
        }
    }
    return -1;
}

std::string escaped(std::string_view text, std::string_view lead, size_t zeros) {
    std::string out;
    for (unsigned char c : text) {
        if (alnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += lead;
            out.append(zeros, '0');
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string base64(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(text[i]) << 16;
        size_t left = text.size() - i;
        n |= left > 1 ? static_cast<unsigned char>(text[i + 1]) << 8 : 0;
        n |= left > 2 ? static_cast<unsigned char>(text[i + 2]) : 0;
        out += kBase64[n >> 18];
        out += kBase64[(n >> 12) & 63];
        out += left > 1 ? kBase64[(n >> 6) & 63] : '=';
        out += left > 2 ? kBase64[n & 63] : '=';
    }
    return out;
}

// %XX to its byte; false when there is no %XX.
bool percent_decoded(std::string_view text, std::string &out) {
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
            any = true;
        } else {
            out += text[i];
        }
    }
    return any;
}

// Four digits at least, padded to a multiple of four or not at all.
bool base64_decoded(std::string_view text, std::string &out) {
    bool padded = text.ends_with('=');
    if (text.size() < 4 || (padded && text.size() % 4 != 0)) {
        return false;
    }
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    if (text.size() % 4 == 1) {
        return false;
    }
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int d = base64_digit(c);
        if (d < 0) {
            return false;
        }
        bits = (bits << 6) | static_cast<uint32_t>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return true;
}

bool hex_decoded(std::string_view text, std::string &out) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    if (text.size() < 2 || text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]);
        int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

// \u00XX and \xXX to their byte, \n \t \/ \\ \" as JSON has them.
bool json_unescaped(std::string_view text, std::string &out) {
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t digits = i + 1 < text.size() && text[i] == '\\' ? (text[i + 1] == 'u'   ? 4
                                                                  : text[i + 1] == 'x' ? 2
                                                                                       : 0)
                                                               : 0;
        int value = digits != 0 && i + 1 + digits < text.size() ? 0 : -1;
        for (size_t d = 0; value >= 0 && d < digits; ++d) {
            int digit = hex_digit(text[i + 2 + d]);
            value = digit < 0 ? -1 : value * 16 + digit;
        }
        if (value >= 0 && value < 0x100) {
            out += static_cast<char>(value);
            i += 1 + digits;
            any = true;
        } else if (text[i] == '\\' && i + 1 < text.size() &&
                   std::string_view("nt/\\\"").find(text[i + 1]) != std::string_view::npos) {
            char c = text[i + 1];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            ++i;
            any = true;
        } else {
            out += text[i];
        }
    }
    return any;
}

} // namespace

std::string encoded(std::string_view text, Encoding encoding) {
    switch (encoding) {
    case Encoding::percent:
        return escaped(text, "%", 0);
    case Encoding::percent_twice:
        return escaped(text, "%25", 0);
    case Encoding::base64:
        return base64(text);
    case Encoding::hex: {
        std::string out;
        for (unsigned char c : text) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    }
    case Encoding::json_escape:
        return escaped(text, "\\u", 2);
    }
    return std::string(text);
}

std::vector<std::string> decodings(std::string_view text) {
    std::vector<std::string> out;
    std::string once;
    if (percent_decoded(text, once)) {
        std::string twice;
        if (percent_decoded(once, twice)) {
            out.push_back(std::move(twice));
        }
        out.push_back(std::move(once));
    }
    for (bool (*decode)(std::string_view, std::string &) :
         {base64_decoded, hex_decoded, json_unescaped}) {
        std::string decoded;
        if (decode(text, decoded) && decoded != text) {
            out.push_back(std::move(decoded));
        }
    }
    return out;
}

} // namespace cgifuzz
