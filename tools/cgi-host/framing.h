// SPDX-License-Identifier: MIT
// Where a request body ends, judged from its headers before any of it is
// read. Two Content-Length headers, or one beside Transfer-Encoding, let two
// readers of the same bytes disagree on where the next request starts, so
// such a request is refused, not guessed at.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cgihost {

struct Header {
    std::string_view name;
    std::string_view value;
};

struct Framing {
    int status = 0;              // 0, or the HTTP status that refuses the request
    const char *reason = "";     // why, for the reply and the log
    uint64_t content_length = 0; // the body's length when status is 0
};

// A chunked body is refused with 411: civetweb's reader cannot tell a body
// that ended from a client that stopped sending in the middle of one.
Framing check_framing(std::span<const Header> headers);

} // namespace cgihost
