// SPDX-License-Identifier: MIT
#include "response/json_text.h"

namespace cgi::response {

const char *json_text(std::string_view text, char *out) {
    constexpr char kHexDigits[] = "0123456789abcdef";
    char *at = out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            for (char e : {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]}) {
                *at++ = e;
            }
        } else {
            *at++ = c;
        }
    }
    *at = '\0';
    return out;
}

} // namespace cgi::response
