// SPDX-License-Identifier: MIT
// The texts of HTTP and MIME headers: names and tokens compared without
// regard to ASCII case, values with the spaces and tabs around them dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cgihost {

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

inline bool is_space(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A quoted string at the start of text, which begins with '"': its value,
// each backslash escape undone, and text moved past the closing quote.
// None when the quote is not closed.
inline std::optional<std::string> take_quoted(std::string_view &text) {
    std::string value;
    size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        value += text[i];
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    text.remove_prefix(i + 1);
    return value;
}

} // namespace cgihost
