// SPDX-License-Identifier: MIT
// Dotted-quad parsing and printing, and the address and mask checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

// The address word whose bytes, in memory order, are a, b, c, d.
uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

constexpr const char *kBadCharacter = "all chars must be digits (0-9) or dots (.)";
constexpr const char *kBadDotCount = "string must contain 3 dots (.)";
constexpr const char *kBadNumber = "each number must be less than 255";

struct ParseCase {
    const char *text;
    std::array<uint8_t, 4> bytes;
    int32_t prefix;
};

TEST(ParseIpad, WritesWordInMemoryOrderAndClassfulPrefix) {
    const ParseCase kCases[] = {
        {"192.168.1.1", {192, 168, 1, 1}, 24},
        {"10.0.0.1", {10, 0, 0, 1}, 8},
        {"127.0.0.1", {127, 0, 0, 1}, 8},
        {"127.255.255.255", {127, 255, 255, 255}, 8},
        {"128.0.0.0", {128, 0, 0, 0}, 16},
        {"172.16.0.1", {172, 16, 0, 1}, 16},
        {"191.1.1.1", {191, 1, 1, 1}, 16},
        {"192.0.0.0", {192, 0, 0, 0}, 24},
        {"224.0.0.1", {224, 0, 0, 1}, 24},
        {"255.255.255.255", {255, 255, 255, 255}, 24},
        // Empty fields count as 0.
        {"...", {0, 0, 0, 0}, 8},
        {"1..2.3", {1, 0, 2, 3}, 8},
        {"1.2.3.", {1, 2, 3, 0}, 8},
        {"001.002.003.004", {1, 2, 3, 4}, 8},
    };
    for (const ParseCase &c : kCases) {
        SCOPED_TRACE(c.text);
        uint32_t addr = 0xDEADBEEF;
        int32_t prefix = -7;
        EXPECT_EQ(parse_ipad(&addr, &prefix, c.text), nullptr);
        EXPECT_EQ(addr, word(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]));
        EXPECT_EQ(prefix, c.prefix);
    }
}

struct ParseErrorCase {
    const char *text;
    const char *error;
};

TEST(ParseIpad, RefusesWithTheFirstFailedTestAndWritesNothing) {
    const std::string kLongRun = "1.2.3." + std::string(40, '9');
    const ParseErrorCase kCases[] = {
        {"256.1.1.1", kBadNumber},
        {"1.1.1.256", kBadNumber},
        {"1.1.1.4294967297", kBadNumber}, // would wrap to 1 in 32 bits
        {kLongRun.c_str(), kBadNumber},
        {"1.2.3.4/24", kBadCharacter},
        {"1.2.3", kBadDotCount},
        {"1.2.3.4.5", kBadDotCount},
        {"", kBadDotCount},
        {"-1.2.3.4", kBadCharacter},
        {" 1.2.3.4", kBadCharacter},
        {"1.2.3.\xC4", kBadCharacter},
        // The characters are judged over the whole text before anything else.
        {"999.1.x", kBadCharacter},
        {"1.2.3.4.x", kBadCharacter},
        {"999.2.3.4.5", kBadDotCount},
    };
    for (const ParseErrorCase &c : kCases) {
        SCOPED_TRACE(c.text);
        uint32_t addr = 0xDEADBEEF;
        int32_t prefix = -7;
        const char *error = parse_ipad(&addr, &prefix, c.text);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.error);
        EXPECT_EQ(addr, 0xDEADBEEFu);
        EXPECT_EQ(prefix, -7);
    }
}

TEST(PrintIpad, PrintsBytesInMemoryOrder) {
    EXPECT_BYTES(print_ipad(word(192, 168, 1, 1)), "192.168.1.1");
    EXPECT_BYTES(print_ipad(word(0, 0, 0, 0)), "0.0.0.0");
    EXPECT_BYTES(print_ipad(word(255, 255, 255, 255)), "255.255.255.255");
    EXPECT_BYTES(print_ipad(word(10, 200, 3, 40)), "10.200.3.40");
}

TEST(PrintIpad, EveryCallReturnsTheSameBufferHoldingTheLatestText) {
    char *first = print_ipad(word(255, 255, 255, 255));
    char *second = print_ipad(word(1, 2, 3, 4));
    EXPECT_EQ(first, second);
    // The shorter text leaves no tail of the longer one behind.
    EXPECT_EQ(std::string(first, 16), std::string("1.2.3.4") + std::string(9, '\0'));
}

struct TextCase {
    const char *text;
    int result;
};

TEST(IsIpStr, AcceptsOnlyUsableHostAddressesWithoutLeadingZeros) {
    const TextCase kCases[] = {
        {"1.2.3.4", 1},
        {"192.168.1.1", 1},
        {"223.255.255.255", 1},
        {"1.2.3.00", 1},
        {"01.2.3.4", 1},
        {"1.0.0.0", 1},
        {"0.1.2.3", 0},
        {"127.0.0.1", 0},
        {"224.0.0.1", 0},
        {"1.2.3.04", 0},
        {"1.02.3.4", 0},
        {"1.2.3.4.", 0},
        {"1.2.3", 0},
        {"1.1.1.300", 0},
        {"1..2.3", 0},
        {"1.2.3.", 0},
        {"1.2.3.4 ", 0},
        {"1.2.3.-4", 0},
        {"", 0},
        {"1.2.3.4.5", 0},
        {"100.100.100.1000", 0},
        {"001.002.003.004", 0},
        {"1.2.3.4294967297", 0},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cgi_IsIpStr(c.text), c.result);
    }
    EXPECT_EQ(cgi_IsIpStr(nullptr), 0);
}

TEST(IsMaskStr, AcceptsContiguousMasksOnly) {
    const TextCase kCases[] = {
        {"255.255.255.0", 1},
        {"128.0.0.0", 1},
        {"255.255.255.255", 1},
        {"255.255.255.254", 1},
        {"255.255.255.00", 1},
        {"0.0.0.0", 0},
        {"255.0.255.0", 0},
        {"1.0.0.0", 0},
        {"255.255.255", 0},
        {"255.255.255.0.", 0},
        {"255.255.256.0", 0},
        {"255..255.0", 0},
        {"", 0},
        {"255.255.255.0 ", 0},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cgi_IsMaskStr(c.text), c.result);
    }
    EXPECT_EQ(cgi_IsMaskStr(nullptr), 0);
}

TEST(MaskCheck, AcceptsRunsOfOneBitsFromTheTop) {
    EXPECT_EQ(cgi_MaskCheck(word(0, 0, 0, 0)), 0);
    EXPECT_EQ(cgi_MaskCheck(word(128, 0, 0, 0)), 1);
    EXPECT_EQ(cgi_MaskCheck(word(255, 255, 255, 254)), 1);
    EXPECT_EQ(cgi_MaskCheck(word(255, 255, 255, 255)), 1);
    EXPECT_EQ(cgi_MaskCheck(word(255, 255, 0, 255)), 0);
    EXPECT_EQ(cgi_MaskCheck(word(0, 0, 0, 255)), 0); // the byte order matters
    // Every contiguous mask passes, and so does none with a hole.
    for (int length = 1; length <= 32; ++length) {
        uint32_t h = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
        SCOPED_TRACE(length);
        EXPECT_EQ(cgi_MaskCheck(htonl(h)), 1);
        if (length < 31) {
            EXPECT_EQ(cgi_MaskCheck(htonl(h | 1u)), 0);
        }
    }
}

TEST(IpMaskCheck, RefusesNetworkAndBroadcastAddresses) {
    const uint32_t mask24 = word(255, 255, 255, 0);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 0), mask24), 0);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 255), mask24), 0);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 1), mask24), 1);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 254), mask24), 1);
    EXPECT_EQ(cgi_IpMaskCheck(word(10, 1, 2, 3), word(255, 0, 0, 0)), 1);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 1), word(255, 255, 255, 255)), 0);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 1), word(255, 255, 255, 254)), 0);
    EXPECT_EQ(cgi_IpMaskCheck(word(192, 168, 1, 0), word(255, 255, 255, 254)), 0);
}

TEST(IpIsUsable, JudgesTheFirstNumberOnly) {
    EXPECT_EQ(cgi_ip_is_usable(word(0, 1, 2, 3)), 0);
    EXPECT_EQ(cgi_ip_is_usable(word(127, 5, 5, 5)), 0);
    EXPECT_EQ(cgi_ip_is_usable(word(224, 0, 0, 1)), 0);
    EXPECT_EQ(cgi_ip_is_usable(word(255, 255, 255, 255)), 0);
    EXPECT_EQ(cgi_ip_is_usable(word(1, 0, 0, 0)), 1);
    EXPECT_EQ(cgi_ip_is_usable(word(126, 255, 255, 255)), 1);
    EXPECT_EQ(cgi_ip_is_usable(word(128, 0, 0, 0)), 1);
    EXPECT_EQ(cgi_ip_is_usable(word(223, 255, 255, 255)), 1);
}

TEST(CheckStrIsIp, GivesZeroForAnyWellFormedDottedQuad) {
    const TextCase kCases[] = {
        {"0.0.0.0", 0},
        {"255.255.255.255", 0},
        {"127.0.0.1", 0},
        {"224.0.0.1", 0},
        {"010.001.0.0", 0},
        {"1.2.34.", 0},
        {"1..2.34", 0},
        {".1.2.3.4", 1},
        {"1.2.3.4.5", 1},
        {"1.2.3", 1},
        {"1.2.3.256", 1},
        {"1.2.3.a", 1},
        {"1.2.3.4 ", 1},
        {"1.2.3", 1},
        {"", 1},
        {"1.2.3.4567", 1},
        {"1.2.3.4294967297", 1},
        {"1.2.3.4........", 1},
        {"100.100.100.1000", 1},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_str_is_ip(c.text), c.result);
    }
    EXPECT_EQ(check_str_is_ip(nullptr), 1);
}

} // namespace
