// SPDX-License-Identifier: MIT
#include "request.h"

#include <cstring>

namespace cgifuzz {

Request parse_request(const uint8_t *data, size_t size) {
    Request request;
    if (size == 0) {
        return request;
    }
    request.json = (data[0] & 1) != 0;
    const char *at = reinterpret_cast<const char *>(data) + 1;
    const char *end = reinterpret_cast<const char *>(data) + size;
    auto next_text = [&]() {
        const char *nul = static_cast<const char *>(std::memchr(at, '\0', end - at));
        const char *stop = nul != nullptr ? nul : end;
        std::string text(at, stop);
        at = nul != nullptr ? nul + 1 : end;
        return text;
    };
    while (at < end) {
        std::string name = next_text();
        std::string value = next_text();
        request.pairs.emplace_back(std::move(name), std::move(value));
    }
    return request;
}

std::string serialize(const Request &request) {
    std::string out(1, request.json ? '\1' : '\0');
    for (const auto &[name, value] : request.pairs) {
        out += name;
        out += '\0';
        out += value;
        out += '\0';
    }
    return out;
}

namespace {

bool plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-_./:,", c) != nullptr;
}

void append_escaped(std::string &out, const std::string &text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (plain(c) && c != '\0') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// JSON keys are looked up as they stand, undecoded: only what JSON itself
// needs is escaped.
void append_json_key(std::string &out, const std::string &name) {
    constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : name) {
        if (c == '"' || c == '\\' || c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

std::string body_text(const Request &request) {
    std::string out;
    if (request.json) {
        out += '{';
        for (const auto &[name, value] : request.pairs) {
            if (out.size() > 1) {
                out += ',';
            }
            append_json_key(out, name);
            out += ":\"";
            append_escaped(out, value);
            out += '"';
        }
        out += '}';
        return out;
    }
    for (const auto &[name, value] : request.pairs) {
        if (!out.empty()) {
            out += '&';
        }
        append_escaped(out, name);
        out += '=';
        append_escaped(out, value);
    }
    return out;
}

} // namespace cgifuzz
