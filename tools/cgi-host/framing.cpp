#include "framing.h"

namespace cgihost {
namespace {

// 18 digits stay below 2^63 whatever they are.
constexpr size_t kMaxLengthDigits = 18;

bool parse_length(std::string_view text, uint64_t &out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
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

bool header_name_is(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        char a = name[i], b = wanted[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a + 32);
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<char>(b + 32);
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

Framing check_framing(std::span<const Header> headers) {
    const Header *length = nullptr;
    bool transfer_encoding = false;
    for (const Header &h : headers) {
        if (header_name_is(h.name, "content-length")) {
            if (length != nullptr) {
                return {400, "more than one Content-Length"};
            }
            length = &h;
        } else if (header_name_is(h.name, "transfer-encoding")) {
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
