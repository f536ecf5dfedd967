// SPDX-License-Identifier: MIT
#include "users.h"

#include <charconv>

namespace cgihost {
namespace {

bool parse_int32(std::string_view text, int32_t &out) {
    if (text.empty() || text.size() > 11) {
        return false;
    }
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool hex_digest(std::string_view text, std::string &out) {
    if (text.size() != 32) {
        return false;
    }
    out.clear();
    for (char c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c + 32);
        }
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
        out += c;
    }
    return true;
}

bool printable_name(std::string_view name) {
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7f || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// Splits line at ':' into exactly N fields.
template <size_t N> bool split_fields(std::string_view line, std::string_view (&fields)[N]) {
    for (size_t i = 0; i < N; ++i) {
        size_t colon = line.find(':');
        if ((colon == std::string_view::npos) != (i == N - 1)) {
            return false;
        }
        fields[i] = line.substr(0, colon);
        line.remove_prefix(colon == std::string_view::npos ? line.size() : colon + 1);
    }
    return true;
}

std::string line_error(size_t number, const char *what) {
    return "line " + std::to_string(number) + ": " + what;
}

} // namespace

UsersFile parse_users(std::string_view text, std::string_view realm) {
    UsersFile file;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string_view f[5];
        User user;
        if (!split_fields(line, f)) {
            file.error = line_error(number, "expected NAME:REALM:HA1:PERM:CHECK_TYPE");
        } else if (f[0].empty() || f[0].size() > kMaxUserName || !printable_name(f[0])) {
            file.error = line_error(number, "the name must be 1 to 31 printable characters");
        } else if (f[1] != realm) {
            file.error = line_error(number, "the realm differs from the server's (--realm)");
        } else if (!hex_digest(f[2], user.ha1)) {
            file.error = line_error(number, "HA1 must be 32 hexadecimal digits");
        } else if (!parse_int32(f[3], user.perm) || !parse_int32(f[4], user.check_type)) {
            file.error = line_error(number, "PERM and CHECK_TYPE must be decimal numbers");
        }
        for (const User &other : file.users) {
            if (file.error.empty() && other.name == f[0]) {
                file.error = line_error(number, "the name is given twice");
            }
        }
        if (!file.error.empty()) {
            file.users.clear();
            return file;
        }
        user.name = f[0];
        file.users.push_back(std::move(user));
    }
    if (file.users.empty()) {
        file.error = "no users";
    }
    return file;
}

} // namespace cgihost
