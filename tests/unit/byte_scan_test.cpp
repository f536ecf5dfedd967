// SPDX-License-Identifier: MIT
// The byte search and count of the parser, every strategy against a plain
// loop: words of four and eight bytes (the portable strategy, whatever the
// machine's byte order) and SSE2 vectors where there are any.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/byte_scan.h"

namespace {

using namespace cgi::runtime::scan;

using Strategies = testing::Types<Words<uint32_t>, Words<uint64_t>
#if defined(__SSE2__)
                                  ,
                                  Sse2
#endif
                                  >;

template <class Scan> class ByteScan : public testing::Test {};
TYPED_TEST_SUITE(ByteScan, Strategies);

constexpr char kSought[] = {'=', '&', '+', '%', '\0'};

bool sought(char c) {
    for (char s : kSought) {
        if (c == s) {
            return true;
        }
    }
    return false;
}

// Bytes that differ from a sought one in a single bit or only by the high
// bit: a search whose flags leak between bytes or ignore bit 7 finds them.
const std::string kNearMisses = "<>'$,*;<\x80\xA5\xA6\xAB\xBD\xFF\x01\x7F"
                                "abcXYZ019.";

// Positions of the sought bytes in text, by a plain loop, up to and with
// the first NUL.
std::vector<size_t> sought_positions(const std::string &text) {
    std::vector<size_t> at;
    for (size_t i = 0; i < text.size(); ++i) {
        if (sought(text[i])) {
            at.push_back(i);
            if (text[i] == '\0') {
                break;
            }
        }
    }
    return at;
}

// What a Finder reports over text, each byte in a buffer shifted by
// `shift` from an aligned start, with the read-ahead after it.
template <class Scan> std::vector<size_t> found_positions(const std::string &text, size_t shift) {
    std::vector<char> buffer(shift + text.size() + kReadAhead, '\0');
    std::copy(text.begin(), text.end(), buffer.begin() + static_cast<ptrdiff_t>(shift));
    char *start = buffer.data() + shift;
    Finder<Scan, '=', '&', '+', '%', '\0'> finder(start);
    std::vector<size_t> at;
    for (;;) {
        char *p = finder.next();
        at.push_back(static_cast<size_t>(p - start));
        if (*p == '\0') {
            return at;
        }
    }
}

TYPED_TEST(ByteScan, FindsEachSoughtByteAtEveryPositionAndAlignment) {
    for (char c : kSought) {
        for (size_t shift = 0; shift < 16; ++shift) {
            for (size_t pos = 0; pos < 80; ++pos) {
                std::string text(pos + 1 + 70, 'x');
                for (size_t i = 0; i < text.size(); ++i) {
                    text[i] = kNearMisses[(i + pos) % kNearMisses.size()];
                }
                text[pos] = c;
                text.back() = '\0';
                std::vector<size_t> want = sought_positions(text);
                ASSERT_EQ(found_positions<TypeParam>(text, shift), want)
                    << "byte " << int(c) << " at " << pos << " shift " << shift;
            }
        }
    }
}

TYPED_TEST(ByteScan, FindsEveryByteOfDenseTextInOrder) {
    std::mt19937 random(7);
    const std::string alphabet = kNearMisses + "=&+%";
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 300, 'x');
        for (char &c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        text += '\0';
        ASSERT_EQ(found_positions<TypeParam>(text, random() % 16), sought_positions(text)) << round;
    }
}

// skip_to forgets the bytes before a position, as after an escape whose
// two digits were sought bytes themselves, also across a block.
TYPED_TEST(ByteScan, SkipPassesOverConsumedBytes) {
    std::string text(200, '%');
    text += '\0';
    for (size_t jump : {1u, 2u, 3u, 7u, 63u, 64u, 65u, 130u}) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.resize(text.size() + kReadAhead, '\0');
        Finder<TypeParam, '=', '&', '+', '%', '\0'> finder(buffer.data());
        char *p = finder.next();
        EXPECT_EQ(p, buffer.data());
        finder.skip_to(p + jump);
        EXPECT_EQ(finder.next(), p + jump) << jump;
        EXPECT_EQ(finder.next(), p + jump + 1) << jump;
    }
}

TYPED_TEST(ByteScan, CountsWithinTheGivenBytesOnly) {
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        std::string text(random() % 400, 'x');
        for (char &c : text) {
            c = "=a&\xBD\x3C"[random() % 5];
        }
        size_t from = text.empty() ? 0 : random() % text.size();
        size_t n = text.size() - from;
        // Exactly sized, so that a read past the end shows under ASan.
        std::vector<char> exact(text.begin() + static_cast<ptrdiff_t>(from), text.end());
        size_t want = static_cast<size_t>(std::count(exact.begin(), exact.end(), '='));
        ASSERT_EQ(TypeParam::count(exact.data(), n, '='), want) << round;
    }
}

// More matches than a byte-wide counter holds between two sums.
TYPED_TEST(ByteScan, CountsLongRunsOfMatches) {
    for (size_t n : {255u * 8, 255u * 64 + 17, 100000u}) {
        std::vector<char> all(n, '=');
        EXPECT_EQ(TypeParam::count(all.data(), n, '='), n);
        all[n / 2] = '&';
        EXPECT_EQ(TypeParam::count(all.data(), n, '='), n - 1);
    }
}

} // namespace
