// SPDX-License-Identifier: MIT
// Decoding of '+', percent and backslash-u escapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

bool refuse_calloc = false;

} // namespace

// Lets a test make the decoder's allocation fail; the program's definition
// wins over the C library's for the module too.
extern "C" void *calloc(size_t count, size_t size) {
    if (refuse_calloc || (size != 0 && count > SIZE_MAX / size)) {
        return nullptr;
    }
    void *p = std::malloc(count * size);
    if (p != nullptr) {
        // Not memset: the compiler would fold malloc and memset into calloc.
        explicit_bzero(p, count * size);
    }
    return p;
}

namespace {

using namespace std::string_literals;

// Bytes the decoder never writes in these cases, to see where it stopped.
constexpr char kUntouched = 'Z';
constexpr int kGuard = 8;

// Decodes in into a buffer of out_size bytes with a guard behind it; returns
// the bytes written (everything before the first untouched byte).
std::string decode(const std::string &in, int out_size, int *result) {
    std::string buffer(static_cast<size_t>(out_size + kGuard), kUntouched);
    *result = urldeunicode(in.data(), static_cast<int32_t>(in.size()), buffer.data(), out_size);
    EXPECT_EQ(buffer.substr(static_cast<size_t>(out_size)), std::string(kGuard, kUntouched))
        << "wrote past out_size";
    return buffer.substr(0, buffer.find(kUntouched));
}

struct DecodeCase {
    std::string in;
    std::string out;
};

TEST(Urldeunicode, DecodesEachKindOfEscape) {
    const DecodeCase kCases[] = {
        {"a+b", "a b"},
        {"++", "  "},
        {"%41%42", "AB"},
        {"%e4%b8%ad", "\xE4\xB8\xAD"},
        {"%2B%25", "+%"},
        {"\\u4E2D", "\xE4\xB8\xAD"},
        {"\\u4e2d", "\xE4\xB8\xAD"},
        {"\\u00E9", "\xC3\xA9"},
        {"\\u0041", "A"},
        {"\\u007F", "\x7F"},
        {"\\u0080", "\xC2\x80"},
        {"\\u07FF", "\xDF\xBF"},
        {"\\u0800", "\xE0\xA0\x80"},
        {"\\uFFFF", "\xEF\xBF\xBF"},
        {"\\uD800", "\xED\xA0\x80"}, // a lone surrogate is encoded as it is
        {"\\u00e9x", "\xC3\xA9x"},   // exactly six bytes are consumed
        {"\\u004142", "A42"},
        {"x\\u4E2Dy%21+", "x\xE4\xB8\xADy! "},
        {"\xC3\xA9\x01", "\xC3\xA9\x01"}, // other bytes are copied as they are
    };
    for (const DecodeCase &c : kCases) {
        SCOPED_TRACE(cgitest::escaped(c.in));
        int result = -9;
        EXPECT_BYTES(decode(c.in, static_cast<int>(c.in.size()) + 1, &result), c.out);
        EXPECT_EQ(result, 0);
    }
}

TEST(Urldeunicode, TakesMalformedEscapesAsTheRulesSay) {
    const DecodeCase kCases[] = {
        // Short backslash-u escapes: the digits present, never past the input.
        {"\\u41", "A"},
        {"ab\\u4", "ab\x04"},
        {"\\u", "\0"s},
        {"\\u4\0"
         "1"s,
         "\x04"}, // a NUL ends the digits; six bytes still go
        {"\\ux1234", "\0"s
                     "4"},           // no digits: unit 0; 'x123' consumed, '4' left
        {"\\u-001", "\xEF\xBF\xBF"}, // read as strtol reads: -1 is unit FFFF
        {"\\u 41x", "A"},
        {"\\u0x41", "A"},
        {"\\u12G4", "\x12"},
        // A backslash not followed by a lower-case u.
        {"\\n", "\\n"},
        {"\\+", "\\ "},
        {"\\U0041", "\\U0041"},
        {"ab\\", "ab\\"},
        {"\\\\u0041", "\\A"},
        // Percent escapes too short to be escapes lose their '%'.
        {"ab%4", "ab4"},
        {"ab%", "ab"},
        {"%", ""},
        {"ab%41", "abA"},
        // Non-hex characters still make a byte.
        {"%zz", "\x33"},
        {"%G1", "\x01"},
        {"%1G", "\x10"}, // or-ed, not added: 0x10 | 16
        {"%+1", "\x01"},
        {"%00b", "\0b"s},
    };
    for (const DecodeCase &c : kCases) {
        SCOPED_TRACE(cgitest::escaped(c.in));
        int result = -9;
        EXPECT_BYTES(decode(c.in, static_cast<int>(c.in.size()) + 1, &result), c.out);
        EXPECT_EQ(result, 0);
    }
}

TEST(Urldeunicode, StopsWhereTheBufferEnds) {
    const struct {
        std::string in;
        int out_size;
        std::string out;
    } kCases[] = {
        {"%41%42", 1, "A"},
        {"abc", 2, "ab"},
        {"a\\u4E2D", 2, "a"},  // the sequence does not fit: none of it
        {"a\\u4E2Db", 3, "a"}, // and decoding ends there
        {"a\\u4E2D", 4, "a\xE4\xB8\xAD"},
        {"\\u00E9", 1, ""},
        {"\\u00E9", 2, "\xC3\xA9"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(cgitest::escaped(c.in) + " in " + std::to_string(c.out_size));
        int result = -9;
        EXPECT_BYTES(decode(c.in, c.out_size, &result), c.out);
        EXPECT_EQ(result, 0);
    }
}

TEST(Urldeunicode, RefusesMissingArgumentsAndWritesNothing) {
    char out[8] = "ZZZZZZZ";
    EXPECT_EQ(urldeunicode(nullptr, 3, out, sizeof out), -1);
    EXPECT_EQ(urldeunicode("abc", 3, nullptr, 8), -1);
    EXPECT_EQ(urldeunicode("abc", 0, out, sizeof out), -1);
    EXPECT_EQ(urldeunicode("abc", -1, out, sizeof out), -1);
    EXPECT_EQ(urldeunicode("abc", 3, out, 0), -1);
    EXPECT_EQ(urldeunicode("abc", 3, out, -8), -1);
    EXPECT_STREQ(out, "ZZZZZZZ");
}

TEST(Urldeunicode, ReadsOnlyInLenBytes) {
    // The bytes past in_len are there but belong to something else.
    const char text[] = "%4142\\u0041";
    char out[16] = {};
    EXPECT_EQ(urldeunicode(text, 2, out, sizeof out), 0);
    EXPECT_BYTES(std::string(out), "4"); // '%' too short, then '4'
    char out2[16] = {};
    EXPECT_EQ(urldeunicode(text + 5, 4, out2, sizeof out2), 0);
    EXPECT_BYTES(std::string(out2, 2), "\x00\x00"s); // '\u00' read as unit 0
}

TEST(Urldeunicode, CopiesNothingForAnEscapeItCannotAllocateFor) {
    refuse_calloc = true;
    int result = -9;
    std::string out = decode("a\\u4E2Db%41", 12, &result);
    refuse_calloc = false;
    EXPECT_EQ(result, 0);
    EXPECT_BYTES(out, "abA");
}

TEST(Urldeunicode, NeverGrowsTheText) {
    // A zero-filled buffer of in_len + 1 bytes always holds the result and its
    // NUL, whatever the mix of escapes.
    const std::string kPieces[] = {"+", "%e4", "\\u4E2D", "\\uFFFF", "\\u0080", "\\u",
                                   "%", "\\",  "x",       "\\u7",    "%4"};
    for (const std::string &a : kPieces) {
        for (const std::string &b : kPieces) {
            const std::string in = a + b + a;
            SCOPED_TRACE(cgitest::escaped(in));
            int result = -9;
            std::string out = decode(in, static_cast<int>(in.size()) + 1, &result);
            EXPECT_EQ(result, 0);
            EXPECT_LE(out.size(), in.size());
        }
    }
}

} // namespace
