// SPDX-License-Identifier: MIT
#include "log_text.h"

#include <cstdio>

namespace cgihost {

void append_printable(std::string &out, std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x21 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

void append_message(std::string &out, std::string_view text) {
    size_t start = 0;
    while (true) {
        size_t space = text.find(' ', start);
        append_printable(out, text.substr(start, space - start));
        if (space == std::string_view::npos) {
            return;
        }
        out += ' ';
        start = space + 1;
    }
}

} // namespace cgihost
