// SPDX-License-Identifier: MIT
// The request datagram that cgi-host writes and the launcher reads: what
// one end makes the other reads back, and nothing else passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher_wire.h"

namespace {

using cgihost::Wire;

constexpr Wire kWire{5, 5, 9, 2, 1, 0};

std::string encoded(const Wire &wire, std::string_view path, std::string_view name,
                    std::string_view ip) {
    std::string out(cgihost::kMaxDatagram, '\0');
    out.resize(cgihost::encode_request(out.data(), wire, path, name, ip));
    return out;
}

TEST(LauncherWire, WhatOneEndWritesTheOtherReadsBack) {
    std::string datagram = encoded(kWire, "/a.cg", "admin", "127.0.0.1");
    cgihost::WireRequest got{};
    ASSERT_TRUE(cgihost::decode_request(datagram.data(), datagram.size(), 3, got));
    EXPECT_STREQ(got.path, "/a.cg");
    EXPECT_STREQ(got.name, "admin");
    EXPECT_STREQ(got.ip, "127.0.0.1");
    EXPECT_EQ(got.wire.perm, 2);
    EXPECT_EQ(got.wire.check_type, 1);

    // With argv[1], a fourth descriptor comes with it, and only then.
    Wire upload = kWire;
    upload.has_argv1 = 1;
    datagram = encoded(upload, "/a.cg", "admin", "127.0.0.1");
    EXPECT_TRUE(cgihost::decode_request(datagram.data(), datagram.size(), 4, got));
    EXPECT_FALSE(cgihost::decode_request(datagram.data(), datagram.size(), 3, got));
}

TEST(LauncherWire, TextsOverTheLimitsAreNotSent) {
    char out[cgihost::kMaxDatagram];
    const std::string long_path(cgihost::kMaxRequestPath + 1, 'p');
    const std::string long_text(cgihost::kMaxText + 1, 't');
    EXPECT_EQ(cgihost::encode_request(out, kWire, long_path, "a", "b"), 0u);
    EXPECT_EQ(cgihost::encode_request(out, kWire, "/p", long_text, "b"), 0u);
    EXPECT_EQ(cgihost::encode_request(out, kWire, "/p", "a", long_text), 0u);
    const std::string longest(cgihost::kMaxText, 't');
    EXPECT_EQ(cgihost::encode_request(out, kWire, std::string(cgihost::kMaxRequestPath, 'p'),
                                      longest, longest),
              cgihost::kMaxDatagram);
}

TEST(LauncherWire, ADatagramThatDoesNotAddUpIsRefused) {
    const std::string good = encoded(kWire, "/a.cg", "admin", "127.0.0.1");
    struct Case {
        const char *what;
        size_t offset; // of a 4-byte field to overwrite, or the byte to change
        uint32_t value;
        bool field;
    };
    const Case cases[] = {
        {"a path length one too long", 0, 6, true},
        {"a name length one too short", 4, 4, true},
        {"a path length past the limit", 0, cgihost::kMaxRequestPath + 1, true},
        {"an address length past the limit", 8, cgihost::kMaxText + 1, true},
        {"the path's NUL replaced", sizeof(Wire) + 5, 'x', false},
        {"the address's NUL replaced", good.size() - 1, 'x', false},
    };
    for (const Case &c : cases) {
        std::string bad = good;
        if (c.field) {
            std::memcpy(bad.data() + c.offset, &c.value, sizeof c.value);
        } else {
            bad[c.offset] = static_cast<char>(c.value);
        }
        cgihost::WireRequest got{};
        EXPECT_FALSE(cgihost::decode_request(bad.data(), bad.size(), 3, got)) << c.what;
    }
    cgihost::WireRequest got{};
    EXPECT_FALSE(cgihost::decode_request(std::string(good).data(), sizeof(Wire) - 1, 3, got));
    std::string shorter = good.substr(0, good.size() - 1);
    EXPECT_FALSE(cgihost::decode_request(shorter.data(), shorter.size(), 3, got));
    EXPECT_FALSE(cgihost::decode_request(std::string(good).data(), good.size(), 2, got));
}

} // namespace
