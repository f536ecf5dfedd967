// SPDX-License-Identifier: MIT
// Finding and counting bytes several at a time. Two strategies give the
// same results: a portable one on machine words, which every machine runs
// (the router's big-endian MIPS among them), and one on SSE2 vectors where
// the compiler offers them. The tests run both.
//
// A strategy classifies a block of kBlock bytes at once into a mask with
// one flag per byte; Finder walks the flags, so that finding the next byte
// costs a few register operations instead of a new search.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cgi::runtime::scan {

// Machine words as vectors of bytes. The flag of a byte is its high bit.
template <class Word> struct Words {
    static constexpr size_t kBlock = sizeof(Word);
    using Mask = Word;

    static constexpr Word kOnes = static_cast<Word>(~Word{0} / 0xFF); // 0x0101...
    static constexpr Word kLow7 = kOnes * 0x7F;
    static constexpr Word kTop = ~(~Word{0} >> 1);

    static Word load(const char *p) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    // The high bit of each byte is set exactly where that byte of x is 0:
    // (b & 0x7F) + 0x7F reaches the high bit for every b but 0 and never
    // carries into the next byte. The flags are therefore exact, and which
    // byte is first does not depend on the machine's byte order.
    static constexpr Word zero_flags(Word x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

    template <char... Bytes> static Mask classify(const char *p) {
        Word x = load(p);
        return (zero_flags(x ^ (kOnes * static_cast<unsigned char>(Bytes))) | ...);
    }

    // Position, in memory order, of the first flagged byte.
    static size_t first(Mask m) {
        if constexpr (std::endian::native == std::endian::little) {
            return static_cast<unsigned>(std::countr_zero(m)) / 8;
        } else {
            return static_cast<unsigned>(std::countl_zero(m)) / 8;
        }
    }

    // The flags without the first one.
    static Mask drop_first(Mask m) {
        if constexpr (std::endian::native == std::endian::little) {
            return m & (m - 1);
        } else {
            return m & ~(kTop >> std::countl_zero(m));
        }
    }

    // The flags of bytes k and later (k < kBlock).
    static Mask from(Mask m, size_t k) {
        if constexpr (std::endian::native == std::endian::little) {
            return m & (~Word{0} << (8 * k));
        } else {
            return m & (~Word{0} >> (8 * k));
        }
    }

    // How often byte occurs in p[0..n); reads nothing outside it.
    static size_t count(const char *p, size_t n, char byte) {
        const Word pattern = kOnes * static_cast<unsigned char>(byte);
        size_t total = 0;
        while (n >= sizeof(Word)) {
            // Each byte of sums counts up to 255 matches before they are added up.
            Word sums = 0;
            for (int i = 0; i < 255 && n >= sizeof(Word);
                 ++i, p += sizeof(Word), n -= sizeof(Word)) {
                sums += zero_flags(load(p) ^ pattern) >> 7;
            }
            for (size_t b = 0; b < sizeof(Word); ++b) {
                total += static_cast<size_t>((sums >> (8 * b)) & 0xFF);
            }
        }
        for (; n > 0; --n, ++p) {
            total += *p == byte ? 1 : 0;
        }
        return total;
    }
};

using Portable = Words<uintptr_t>;

#if defined(__SSE2__)
// 64 bytes as four SSE2 vectors; bit i of the mask is byte i.
struct Sse2 {
    static constexpr size_t kBlock = 64;
    using Mask = uint64_t;

    static __m128i load(const char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    template <char... Bytes> static uint64_t classify16(const char *p) {
        __m128i v = load(p);
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(Bytes)))), ...);
        return static_cast<uint32_t>(_mm_movemask_epi8(hits));
    }

    template <char... Bytes> static Mask classify(const char *p) {
        return classify16<Bytes...>(p) | classify16<Bytes...>(p + 16) << 16 |
               classify16<Bytes...>(p + 32) << 32 | classify16<Bytes...>(p + 48) << 48;
    }

    static size_t first(Mask m) { return static_cast<unsigned>(std::countr_zero(m)); }
    static Mask drop_first(Mask m) { return m & (m - 1); }
    static Mask from(Mask m, size_t k) { return m & (~Mask{0} << k); }

    static size_t count(const char *p, size_t n, char byte) {
        const __m128i pattern = _mm_set1_epi8(byte);
        auto hits = [pattern](const char *at) { return _mm_cmpeq_epi8(load(at), pattern); };
        size_t total = 0;
        while (n >= 16) {
            // A match is -1 in its byte, so subtracting counts; a byte of
            // sums takes 63 rounds of four before it could overflow.
            __m128i sums = _mm_setzero_si128();
            for (int i = 0; i < 63 && n >= 64; ++i, p += 64, n -= 64) {
                __m128i two = _mm_add_epi8(hits(p), hits(p + 16));
                __m128i four = _mm_add_epi8(two, _mm_add_epi8(hits(p + 32), hits(p + 48)));
                sums = _mm_sub_epi8(sums, four);
            }
            for (; n >= 16 && n < 64; p += 16, n -= 16) {
                sums = _mm_sub_epi8(sums, hits(p));
            }
            __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());
            total += static_cast<size_t>(_mm_cvtsi128_si32(halves)) +
                     static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
        }
        return total + Portable::count(p, n, byte);
    }
};
using Native = Sse2;
#else
using Native = Portable;
#endif

// Bytes a Finder may read past the byte it stops at, for any strategy.
inline constexpr size_t kReadAhead = 64;

// Finds, in order, the bytes of a text that are one of Bytes. One of them
// must occur, with kReadAhead readable bytes from it on. The caller may
// rewrite the text behind the last byte found, never ahead of it.
template <class Scan, char... Bytes> class Finder {
  public:
    static_assert(Scan::kBlock <= kReadAhead);

    explicit Finder(char *text) : base_(text), mask_(classify(text)) {}

    // The first of Bytes after the one found last.
    char *next() {
        while (mask_ == 0) {
            base_ += Scan::kBlock;
            mask_ = classify(base_);
        }
        char *at = base_ + Scan::first(mask_);
        mask_ = Scan::drop_first(mask_);
        return at;
    }

    // Passes over the bytes before p, which the caller has consumed.
    void skip_to(char *p) {
        if (p >= base_ + Scan::kBlock) {
            base_ = p;
            mask_ = classify(p);
        } else {
            mask_ = Scan::from(mask_, static_cast<size_t>(p - base_));
        }
    }

  private:
    static typename Scan::Mask classify(const char *p) {
        return Scan::template classify<Bytes...>(p);
    }

    char *base_;
    typename Scan::Mask mask_;
};

} // namespace cgi::runtime::scan
