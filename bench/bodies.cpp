// SPDX-License-Identifier: MIT
#include "bodies.h"

#include <map>

namespace bench {
namespace {

template <class Make> const auto &memo(size_t key, Make make) {
    static std::map<size_t, decltype(make())> made;
    auto it = made.find(key);
    if (it == made.end()) {
        it = made.emplace(key, make()).first;
    }
    return it->second;
}

} // namespace

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text += part;
    }
    return text;
}

namespace {

std::string host_pair(size_t i) {
    std::string n = std::to_string(i);
    std::string octet = std::to_string(i % 256);
    return cat({"lan_host_", n, "=192.168.", octet, ".", octet, "&name", n, "=host%20number+", n});
}

} // namespace

const Body &host_list_body(size_t size) {
    return memo(size, [size] {
        Body body;
        for (size_t i = 0;; ++i) {
            std::string pair = host_pair(i);
            size_t grown = body.text.size() + (body.text.empty() ? 0 : 1) + pair.size();
            if (grown > size) {
                break;
            }
            if (!body.text.empty()) {
                body.text += '&';
            }
            body.text += pair;
            body.pairs += 2;
        }
        return body;
    });
}

const std::vector<std::string> &lookup_names(size_t n) {
    return memo(n, [n] {
        std::vector<std::string> names;
        for (size_t i = 0; i < n; ++i) {
            names.push_back(cat({"k", std::to_string(i)}));
        }
        return names;
    });
}

const std::string &lookup_body_urlencoded(size_t n) {
    return memo(n, [n] {
        std::string body;
        for (size_t i = 0; i < n; ++i) {
            body += cat({i == 0 ? "" : "&", lookup_names(n)[i], "=value", std::to_string(i)});
        }
        return body;
    });
}

const std::string &lookup_body_json(size_t n) {
    return memo(n, [n] {
        std::string body = "{";
        for (size_t i = 0; i < n; ++i) {
            body += cat(
                {i == 0 ? "\"" : ",\"", lookup_names(n)[i], "\":\"value", std::to_string(i), "\""});
        }
        return body += "}";
    });
}

const std::string &unicode_text(size_t size) {
    return memo(size, [size] {
        static const std::string piece = "caf\\u00e9 \\u4e2d\\u6587\\u0041 na%C3%AFve+\\u00fc";
        std::string text;
        while (text.size() + piece.size() <= size) {
            text += piece;
        }
        return text;
    });
}

} // namespace bench
