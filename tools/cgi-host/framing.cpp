// SPDX-License-Identifier: MIT
#include "framing.h"

#include "header_text.h"

namespace cgihost {
namespace {

// 18 digits stay below 2^63 whatever they are.
constexpr size_t kMaxLengthDigits = 18;

bool parse_length(std::string_view text, uint64_t &out) {
    text = trim(text);
    if (text.empty() || text.size() > kMaxLengthDigits) {
        return false;
    }
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

} // namespace

Framing check_framing(std::span<const Header> headers) {
    const Header *length = nullptr;
    bool transfer_encoding = false;
    for (const Header &h : headers) {
        if (iequals(h.name, "content-length")) {
            if (length != nullptr) {
                return {400, "more than one Content-Length"};
            }
            length = &h;
        } else if (iequals(h.name, "transfer-encoding")) {
            transfer_encoding = true;
        }
    }
    if (transfer_encoding && length != nullptr) {
        return {400, "Content-Length together with Transfer-Encoding"};
    }
    if (transfer_encoding) {
        return {411, "a body of unknown length (Transfer-Encoding); send Content-Length"};
    }
    Framing framing;
    if (length != nullptr && !parse_length(length->value, framing.content_length)) {
        return {400, "Content-Length is not a number"};
    }
    return framing;
}

} // namespace cgihost
