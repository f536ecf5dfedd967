// SPDX-License-Identifier: MIT
// Splitting a URL-encoded body into decoded name/value pairs, in place in
// a private copy of it: every delimiter becomes the terminator of the
// token before it, and escapes are decoded where they stand, so that the
// pairs point into the copy and nothing else is allocated.
#pragma once

#include <cstddef>
#include <cstring>

#include "runtime/byte_scan.h"

namespace cgi::runtime {

// The digit value that x2c gives a character: bytes from 128 up compare as
// negative and so count as below 'A'.
constexpr unsigned hex_value(char c) {
    auto s = static_cast<signed char>(c);
    return s >= 'A' ? static_cast<unsigned>((s & 0xDF) - 55) : static_cast<unsigned>(s - 48);
}

constexpr signed char pair_byte(char hi, char lo) {
    return static_cast<signed char>((hex_value(hi) * 16 + hex_value(lo)) & 0xFF);
}

// Zero bytes the text given to split_pairs needs after the body: the
// search reads ahead this far from the body's NUL, and the byte after that
// NUL is the spare terminator of a value that has no room of its own.
inline constexpr size_t kSplitPadding = 1 + scan::kReadAhead;

namespace split_detail {

constexpr char plus_to_space(char c) {
    return c == '+' ? ' ' : c;
}

constexpr bool in_token(char c) {
    return c != '=' && c != '&' && c != '\0';
}

struct TokenEnd {
    char *at;       // the delimiter, or the body's NUL
    char delimiter; // what stood there: '=', '&' or NUL
};

template <class Scan> using SplitFinder = scan::Finder<Scan, '=', '&', '+', '%', '\0'>;

template <size_t N> void copy_bytes(char *to, const char *from) {
    char bytes[N];
    std::memcpy(bytes, from, N);
    std::memcpy(to, bytes, N);
}

// Moves n bytes down from `from` to `to` (to < from). Most runs between
// two escapes are a few bytes long: those move inline.
inline void move_down(char *to, const char *from, size_t n) {
    if (n >= 16) {
        std::memmove(to, from, n);
        return;
    }
    if (n & 8) {
        copy_bytes<8>(to, from);
        to += 8;
        from += 8;
    }
    if (n & 4) {
        copy_bytes<4>(to, from);
        to += 4;
        from += 4;
    }
    if (n & 2) {
        copy_bytes<2>(to, from);
        to += 2;
        from += 2;
    }
    if (n & 1) {
        *to = *from;
    }
}

// Decodes the token at p in place and terminates it: '+' is a space, and
// '%' with the two bytes after it is one byte when both belong to the
// token (after '+' became a space). Once an escape has shortened the
// token, the rest of it moves up behind the decoded bytes. Inlined into
// the split, so that the finder's state stays in registers.
template <class Scan>
[[gnu::always_inline]] inline TokenEnd decode_token(SplitFinder<Scan> &finder, char *p) {
    char *out = p;
    for (;;) {
        char *q = finder.next();
        if (out != p) {
            move_down(out, p, static_cast<size_t>(q - p));
        }
        out += q - p;
        char c = *q;
        if (c == '+') {
            *out++ = ' ';
            p = q + 1;
        } else if (c == '%') {
            if (in_token(q[1]) && in_token(q[2])) {
                *out++ = static_cast<char>(pair_byte(plus_to_space(q[1]), plus_to_space(q[2])));
                p = q + 3;
                finder.skip_to(p);
            } else {
                *out++ = '%';
                p = q + 1;
            }
        } else {
            *out = '\0';
            return {q, c};
        }
    }
}

} // namespace split_detail

// Splits text, len bytes of body followed by kSplitPadding zero bytes,
// calling emit(name, value) for each pair in body order. The result is the
// number of pairs, or -1 when a name without a value stopped the split
// (that pair is emitted too). Every value has its own terminator, also an
// empty one. emit is called at most once more than the body has '='.
template <class Scan, class Emit> int split_pairs(char *text, size_t len, Emit &&emit) {
    using split_detail::decode_token;
    split_detail::SplitFinder<Scan> finder(text);
    char *end = text + len;
    int count = 0;
    char *p = text;
    while (p < end) {
        char *name = p;
        split_detail::TokenEnd token = decode_token<Scan>(finder, p);
        // A delimiter that is the body's last byte closes it.
        bool closes = token.at + 1 == end;
        if (token.delimiter == '=' && !closes) {
            char *value = token.at + 1;
            p = decode_token<Scan>(finder, value).at + 1;
            emit(name, value);
            ++count;
            continue;
        }
        // A name without a value: its value is the body's NUL, free when
        // the last byte was the name's delimiter, else the spare one.
        emit(name, closes ? end : end + 1);
        if (!closes) {
            return -1;
        }
        ++count;
        p = end;
    }
    return count;
}

} // namespace cgi::runtime
