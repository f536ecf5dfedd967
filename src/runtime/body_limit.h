// SPDX-License-Identifier: MIT
// How much of a body on descriptor 0 the module reads for a CGI name: one
// read of at most this many bytes. The host web server uses it too, to say
// when a body is longer than what the module will take.
#pragma once

#include <cstddef>
#include <string_view>

namespace cgi::runtime {

inline constexpr size_t kBodyLimit = 16384;
// Host lists are posted whole and may be much larger.
inline constexpr size_t kHostListLimit = 262144;

constexpr size_t body_limit_for(std::string_view cgi_name) {
    bool host_list = cgi_name.find("gethosts.cgi") != std::string_view::npos ||
                     cgi_name.find("sethosts.cgi") != std::string_view::npos;
    return host_list ? kHostListLimit : kBodyLimit;
}

} // namespace cgi::runtime
