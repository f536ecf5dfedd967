// SPDX-License-Identifier: MIT
// Texts from the request inside the JSON strings that the printers write.
#pragma once

#include <cstddef>
#include <string_view>

namespace cgi::response {

// The room json_text needs for a text of this length: every byte may
// become a six-byte escape, and the terminator follows.
constexpr size_t json_text_size(size_t length) {
    return 6 * length + 1;
}

// Writes text into out, terminated, as it may stand inside a JSON string:
// a byte below 0x20 as \u00xx, which a JSON parser refuses raw, and every
// other byte as it is (values from the form hold no quote or backslash).
// out holds json_text_size(text.size()) bytes. Returns out.
const char *json_text(std::string_view text, char *out);

} // namespace cgi::response
