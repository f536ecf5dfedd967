// SPDX-License-Identifier: MIT
// Hex dumps on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string dumped_text(const char *text) {
    CaptureStdout();
    dump_utf8(text);
    std::fflush(stdout);
    return GetCapturedStdout();
}

std::string dumped_bytes(const std::string &bytes, int32_t count) {
    CaptureStdout();
    dump_unicode(bytes.data(), count);
    std::fflush(stdout);
    return GetCapturedStdout();
}

TEST(DumpUtf8, PrintsEachByteUpToTheNulInUpperCaseHex) {
    const std::pair<const char *, const char *> kCases[] = {
        {"A", "41\n"},        {"\xE9", "E9\n"},
        {"", "\n"},           {"\x01\x0F\x10\xFF", "010F10FF\n"},
        {"ab\0cd", "6162\n"}, {"\xE4\xB8\xAD", "E4B8AD\n"},
    };
    for (const auto &[text, line] : kCases) {
        SCOPED_TRACE(cgitest::escaped(text));
        EXPECT_BYTES(dumped_text(text), line);
    }
}

TEST(DumpUnicode, PrintsExactlyCountBytesNulsIncluded) {
    using namespace std::string_literals;
    EXPECT_BYTES(dumped_bytes("\x00\xFF"s, 2), "00FF\n");
    EXPECT_BYTES(dumped_bytes("\x01\x00\x02"s, 3), "010002\n");
    EXPECT_BYTES(dumped_bytes("abc", 1), "61\n");
    EXPECT_BYTES(dumped_bytes("abc", 0), "\n");
    EXPECT_BYTES(dumped_bytes("abc", -1), "\n");
}

TEST(HexDumps, ShowAtMost511Bytes) {
    const std::string long_text(600, 'A');
    std::string expected;
    for (int k = 0; k < 511; ++k) {
        expected += "41";
    }
    expected += '\n';
    EXPECT_BYTES(dumped_text(long_text.c_str()), expected);
    EXPECT_BYTES(dumped_bytes(long_text, 600), expected);
    EXPECT_BYTES(dumped_bytes(long_text, 511), expected);
    EXPECT_BYTES(dumped_bytes(long_text, 510), expected.substr(2));
}

TEST(HexDumps, NullPointersPrintAnEmptyLine) {
    EXPECT_BYTES(dumped_text(nullptr), "\n");
    CaptureStdout();
    dump_unicode(nullptr, 4);
    std::fflush(stdout);
    EXPECT_BYTES(GetCapturedStdout(), "\n");
}

} // namespace
