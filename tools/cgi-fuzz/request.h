// SPDX-License-Identifier: MIT
// One fuzz input: how the body is encoded and the name/value pairs it
// carries. The fuzzer mutates this structure, never the body's bytes, so
// that every input is a request the module parses into exactly these pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cgifuzz {

struct Request {
    bool json = false;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// The input's bytes: a flag byte (bit 0: JSON), then name NUL value NUL and
// so on. Any bytes parse: a missing value is empty, a missing flag byte
// means URL-encoded.
Request parse_request(const uint8_t *data, size_t size);
std::string serialize(const Request &request);

// The body a client would send, URL-encoded pairs or a JSON object, such
// that the module hands the handler each value exactly as it stands in the
// request: every byte outside letters, digits and - _ . / : , goes as %XX,
// which the module decodes in both encodings.
std::string body_text(const Request &request);

} // namespace cgifuzz
