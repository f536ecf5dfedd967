// SPDX-License-Identifier: MIT
// The request bodies every benchmark works on, built once and shared, so
// that each case and its peer parse exactly the same bytes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The parts one after the other.
std::string cat(std::initializer_list<std::string_view> parts);

// A URL-encoded body of host-list pairs such as
// `lan_host_12=192.168.12.12&name12=host%20number+12`, as long as fits in
// size bytes, ending after a whole pair.
struct Body {
    std::string text;
    size_t pairs = 0;
};
const Body &host_list_body(size_t size);

// The n names k0 ... k(n-1) of the lookup forms, and those forms' bodies:
// URL-encoded `k0=value0&k1=value1...`, or the same pairs as a JSON object.
const std::vector<std::string> &lookup_names(size_t n);
const std::string &lookup_body_urlencoded(size_t n);
const std::string &lookup_body_json(size_t n);

// Text of words and \uXXXX escapes (with some %XX and '+'), size bytes long.
const std::string &unicode_text(size_t size);

} // namespace bench
