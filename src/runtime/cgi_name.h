// SPDX-License-Identifier: MIT
// The CGI name the module takes from a request's path: its last non-empty
// '/'-separated component, cut to 63 characters. The host web server takes
// it the same way, to say what the module will do with a request.
#pragma once

#include <cstddef>
#include <string_view>

namespace cgi::runtime {

inline constexpr size_t kMaxCgiName = 63;

constexpr std::string_view cgi_name_of(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // No substr: its range check would throw, which the module cannot.
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    return {path.data(), path.size() < kMaxCgiName ? path.size() : kMaxCgiName};
}

} // namespace cgi::runtime
