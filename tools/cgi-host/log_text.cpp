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

} // namespace cgihost
