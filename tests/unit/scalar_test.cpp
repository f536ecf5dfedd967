// SPDX-License-Identifier: MIT
// Name, password, digit, boolean, port and line-end helpers, and the time
// service pass-through.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "harness.h"

namespace {

std::tuple<long, long, long, long> time_arguments;

} // namespace

// Stands in for the platform's time service, so that the test sees what the
// module passes on; the program's definition wins over the platform library's.
extern "C" long get_other_time(long a, long b, long c, long d) {
    time_arguments = {a, b, c, d};
    return a * 1000 + b * 100 + c * 10 + d - 7;
}

namespace {

struct TextCase {
    const char *text;
    int result;
};

TEST(NameCheck, RefusesOnlyTheSpace) {
    const TextCase kCases[] = {
        {"router", 1},    {"my router", 0}, {" ", 0},      {"tail ", 0},
        {"tab\there", 1}, {"", 1},          {"a\"b'c", 1}, {"\xE4\xB8\xAD", 1},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cgi_NameCheck(c.text), c.result);
    }
    EXPECT_EQ(cgi_NameCheck(nullptr), 0);
}

TEST(PassCheck, RefusesSpaceAndBothQuotes) {
    const TextCase kCases[] = {
        {"Secret1$!", 1}, {"", 1},    {"a b", 0},      {"a\"b", 0}, {"a'b", 0},
        {"a\\b<c>", 1},   {"#%&", 1}, {"\xC3\xA9", 1}, {"()", 1},   {"tab\t", 1},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cgi_PassCheck(c.text), c.result);
    }
    // Every character from 0x20 to 0x2F: only the three are refused.
    for (char ch = 0x20; ch < 0x30; ++ch) {
        const char text[] = {'x', ch, '\0'};
        SCOPED_TRACE(int{ch});
        EXPECT_EQ(cgi_PassCheck(text), ch == ' ' || ch == '"' || ch == '\'' ? 0 : 1);
    }
    EXPECT_EQ(cgi_PassCheck(nullptr), 0);
}

TEST(IsDigitStr, AcceptsNonEmptyRunsOfDigits) {
    const TextCase kCases[] = {
        {"0123", 1}, {"7", 1},  {"", 0},    {"+1", 0}, {"-1", 0}, {"1.5", 0},
        {" 1", 0},   {"1 ", 0}, {"12a", 0}, {"/", 0},  {":", 0},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cgi_IsDigitStr(c.text), c.result);
    }
    EXPECT_EQ(cgi_IsDigitStr(nullptr), 0);
}

TEST(Str2Bool, OnlyOneAndTrueAreTrue) {
    const TextCase kCases[] = {
        {"1", 1},    {"true", 1}, {"0", 0}, {"false", 0}, {"", 0},      {"TRUE", 0},
        {"True", 0}, {"yes", 0},  {"2", 0}, {"11", 0},    {"true ", 0}, {" 1", 0},
    };
    for (const TextCase &c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cgi_str2bool(c.text), c.result);
    }
    EXPECT_EQ(cgi_str2bool(nullptr), 2);
}

TEST(Bool2Str, NonzeroIsOneAndZeroIsZero) {
    EXPECT_STREQ(cgi_bool2str(1), "1");
    EXPECT_STREQ(cgi_bool2str(255), "1");
    EXPECT_STREQ(cgi_bool2str(0), "0");
    // A wider value keeps only its low byte on the way in.
    int wide = 256;
    EXPECT_STREQ(cgi_bool2str(static_cast<unsigned char>(wide)), "0");
}

TEST(CheckPortRange, AcceptsOneTo65535) {
    const std::pair<uint32_t, int> kCases[] = {
        {1, 0}, {80, 0}, {65535, 0}, {0, -1}, {65536, -1}, {0xFFFFFFFFu, -1},
    };
    for (const auto &[port, result] : kCases) {
        SCOPED_TRACE(port);
        EXPECT_EQ(CheckPortRange(port), result);
    }
    EXPECT_EQ(CheckPortRange(static_cast<uint32_t>(-80)), -1);
}

TEST(DelRNStr, EndsTheTextAtItsFirstLineEnd) {
    const std::pair<std::string, std::string> kCases[] = {
        {"abc\r\n", std::string("abc\0\0", 5)},
        {"\nabc", std::string("\0abc", 4)},
        {"a\rb\nc", std::string("a\0b\0c", 5)},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto &[in, out] : kCases) {
        SCOPED_TRACE(in);
        std::string text = in;
        EXPECT_EQ(del_r_n_str(text.data()), 0);
        EXPECT_BYTES(text, out);
    }
    EXPECT_EQ(del_r_n_str(nullptr), 0);
}

TEST(TimeEnv, PassesItsArgumentsAndResultThrough) {
    EXPECT_EQ(igd_cgi_time_env(1, 2, 3, 4), 1234 - 7);
    EXPECT_EQ(time_arguments, std::make_tuple(1L, 2L, 3L, 4L));
    EXPECT_EQ(igd_cgi_time_env(-1, 0, 9, 5), -1000 + 95 - 7);
    EXPECT_EQ(time_arguments, std::make_tuple(-1L, 0L, 9L, 5L));
}

} // namespace
