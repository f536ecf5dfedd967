// SPDX-License-Identifier: MIT
// MAC addresses between six bytes and text.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Mac = std::array<uint8_t, 6>;

TEST(MacToStr, WritesUpperCasePairsJoinedByDashes) {
    const std::pair<Mac, const char *> kCases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00-1A-2B-3C-4D-5E"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FF-FF-FF-FF-FF-FF"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00-00-00-00-00-00"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, "01-23-45-67-89-AB"},
    };
    for (const auto &[mac, text] : kCases) {
        SCOPED_TRACE(text);
        std::string buffer(24, '#');
        MacToStr(buffer.data(), mac.data());
        // Seventeen characters and the NUL; nothing after the eighteenth byte.
        EXPECT_BYTES(buffer, std::string(text) + '\0' + std::string(6, '#'));
    }
}

TEST(Mactomac, TurnsColonsIntoDashesAndKeepsTheRest) {
    const std::pair<std::string, std::string> kCases[] = {
        {"00:1a:2b:3c:4d:5e", "00-1a-2b-3c-4d-5e"},
        {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E"},
        {"00.1a:2b", "00.1a-2b"},
        {"", ""},
        {"::", "--"},
        // Cut to the first 24 characters.
        {"0:1:2:3:4:5:6:7:8:9:a:b:c:d:e", "0-1-2-3-4-5-6-7-8-9-a-b-"},
    };
    for (const auto &[in, out] : kCases) {
        SCOPED_TRACE(in);
        char *result = mactomac(in.c_str());
        EXPECT_BYTES(result, out);
        EXPECT_EQ(std::string(result + out.size(), 25 - out.size()),
                  std::string(25 - out.size(), '\0'));
    }
}

TEST(Mactomac, EachCallOverwritesTheLastResult) {
    char *first = mactomac("aa:bb:cc:dd:ee:ff:00:11:22");
    char *second = mactomac("1:2");
    EXPECT_EQ(first, second);
    EXPECT_BYTES(std::string(second, 25), std::string("1-2") + std::string(22, '\0'));
}

TEST(Hchartoi, GivesDigitValuesOfEitherCaseAnd16ForOthers) {
    const std::pair<char, int> kCases[] = {
        {'0', 0},  {'9', 9},  {'a', 10},    {'A', 10},    {'f', 15}, {'F', 15},
        {'g', 16}, {'G', 16}, {'\0', 16},   {'/', 16},    {':', 16}, {'@', 16},
        {'`', 16}, {' ', 16}, {'\xC1', 16}, {'\xFF', 16},
    };
    for (const auto &[c, value] : kCases) {
        SCOPED_TRACE(int{static_cast<unsigned char>(c)});
        EXPECT_EQ(hchartoi(c), value);
    }
}

// The text in a heap block of exactly its own size, so that a read past its
// NUL shows under the address sanitizer.
Mac parse_exact(const std::string &text) {
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    exact.shrink_to_fit();
    Mac mac{};
    mac.fill(0xEE);
    EXPECT_EQ(parse_mac(exact.data(), mac.data()), 0);
    return mac;
}

TEST(ParseMac, ReadsTwoDigitsPerByteWhateverTheSeparators) {
    const std::pair<const char *, Mac> kCases[] = {
        {"00-1A-2b-3C-4d-5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"00:1A:2B:3C:4D:5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"00 1A 2B 3C 4D 5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"ffXffXffXffXffXff", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // A non-hex first digit adds 0, a non-hex second digit adds 16.
        {"ZZ-1A-2B-3C-4D-5E", {0x10, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"Z1-1Z-2B-3C-4D-5E", {0x01, 0x20, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"f--1A-2B-3C-4D-5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        // Only the first 17 characters are read.
        {"01-02-03-04-05-06-07", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
    };
    for (const auto &[text, mac] : kCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_exact(text), mac);
    }
}

TEST(ParseMac, ReadsAShortTextAsIfNulsFollowedIt) {
    // A missing first digit adds 0 and a missing second digit adds 16.
    const std::pair<const char *, Mac> kCases[] = {
        {"", {0x10, 0x10, 0x10, 0x10, 0x10, 0x10}},
        {"1", {0x20, 0x10, 0x10, 0x10, 0x10, 0x10}},
        {"12", {0x12, 0x10, 0x10, 0x10, 0x10, 0x10}},
        {"12-34-5", {0x12, 0x34, 0x60, 0x10, 0x10, 0x10}},
        {"12-34-56-78-9a-b", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xC0}},
    };
    for (const auto &[text, mac] : kCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_exact(text), mac);
    }
}

TEST(ParseMac, ANulInsideTheTextEndsIt) {
    // The bytes after the NUL are there but must not be read.
    const char text[] = "12\0004-56-78-9a-bc";
    Mac mac{};
    EXPECT_EQ(parse_mac(text, mac.data()), 0);
    EXPECT_EQ(mac, (Mac{0x12, 0x10, 0x10, 0x10, 0x10, 0x10}));
}

TEST(MacRoundTrip, ParsedTextPrintsBack) {
    const Mac mac = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x7F};
    char text[18];
    MacToStr(text, mac.data());
    EXPECT_EQ(parse_exact(text), mac);
}

} // namespace
