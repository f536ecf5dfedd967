// SPDX-License-Identifier: MIT
// Stand-ins for the libc comparisons through which handlers test their
// values (memcmp, strcasecmp, strncasecmp, strstr, strcasestr and the
// formats of sscanf; strcmp and strncmp are in interpose.cpp), and hooks
// for the handler's comparisons of numbers. Each passes the call on, to
// the sanitizers' interceptors, which check the arguments and tell
// libFuzzer what was compared, or to libFuzzer's own hook, and teaches the
// mutator what the value of a field was compared with.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "hooks.h"
#include "knowledge.h"

extern "C" {
int __interceptor_memcmp(const void *a, const void *b, size_t size);
int __interceptor_strcasecmp(const char *a, const char *b);
int __interceptor_strncasecmp(const char *a, const char *b, size_t limit);
char *__interceptor_strstr(const char *haystack, const char *needle);
char *__interceptor_strcasestr(const char *haystack, const char *needle);
int __interceptor_vsscanf(const char *text, const char *format, va_list args);
int __interceptor___isoc99_vsscanf(const char *text, const char *format, va_list args);
// libFuzzer's hooks for the comparisons of numbers, renamed in the copy of
// its library that this program links.
void cgifuzz_next__sanitizer_cov_trace_const_cmp4(uint32_t constant, uint32_t value);
void cgifuzz_next__sanitizer_cov_trace_const_cmp8(uint64_t constant, uint64_t value);
void cgifuzz_next__sanitizer_cov_trace_switch(uint64_t value, uint64_t *cases);
}

namespace cgifuzz {
namespace {

// The learning compares texts itself: those comparisons are not the
// handler's.
bool g_learning = false;

class Learning {
  public:
    explicit Learning(const void *pc) : on_(g_in_handler && !g_learning && !from_this_program(pc)) {
        g_learning = g_learning || on_;
    }
    ~Learning() {
        if (on_) {
            g_learning = false;
        }
    }
    explicit operator bool() const { return on_; }

  private:
    bool on_;
};

// A search for a constant in a value: the constant is learned, and the
// field is not taken for one that steers the handler.
void note_search(const void *pc, const char *haystack, const char *needle) {
    if (Learning learning{pc}) {
        note_compare(haystack, needle, static_cast<size_t>(-1), 1);
    }
}

void note_scan(const void *pc, const char *text, const char *format) {
    if (Learning learning{pc}) {
        learn_format(text, format);
    }
}

} // namespace
} // namespace cgifuzz

using namespace cgifuzz;

extern "C" {

int memcmp(const void *a, const void *b, size_t size) {
    int result = __interceptor_memcmp(a, b, size);
    if (Learning learning{__builtin_return_address(0)}) {
        note_compare(static_cast<const char *>(a), static_cast<const char *>(b), size, result);
    }
    return result;
}

int strcasecmp(const char *a, const char *b) {
    int result = __interceptor_strcasecmp(a, b);
    if (Learning learning{__builtin_return_address(0)}) {
        note_compare(a, b, static_cast<size_t>(-1), result);
    }
    return result;
}

int strncasecmp(const char *a, const char *b, size_t limit) {
    int result = __interceptor_strncasecmp(a, b, limit);
    if (Learning learning{__builtin_return_address(0)}) {
        note_compare(a, b, limit, result);
    }
    return result;
}

char *strstr(const char *haystack, const char *needle) {
    char *found = __interceptor_strstr(haystack, needle);
    note_search(__builtin_return_address(0), haystack, needle);
    return found;
}

char *strcasestr(const char *haystack, const char *needle) {
    char *found = __interceptor_strcasestr(haystack, needle);
    note_search(__builtin_return_address(0), haystack, needle);
    return found;
}

// Handlers call sscanf under either name, as their C standard has it.
#define SSCANF(name, symbol, real)                                                                 \
    int name(const char *text, const char *format, ...) __asm__(symbol);                           \
    int name(const char *text, const char *format, ...) {                                          \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        int result = real(text, format, args);                                                     \
        va_end(args);                                                                              \
        note_scan(__builtin_return_address(0), text, format);                                      \
        return result;                                                                             \
    }
SSCANF(plain_sscanf, "sscanf", __interceptor_vsscanf)
SSCANF(iso_sscanf, "__isoc99_sscanf", __interceptor___isoc99_vsscanf)

// The handler's code calls these at each comparison of a number with a
// constant and at each switch. They end in libFuzzer's hook as a tail
// call, which then sees the handler's return address, as without them.
void __sanitizer_cov_trace_const_cmp4(uint32_t constant, uint32_t value) {
    if (g_in_handler) {
        learn_bound(static_cast<int32_t>(value), static_cast<int32_t>(constant));
    }
    [[clang::musttail]] return cgifuzz_next__sanitizer_cov_trace_const_cmp4(constant, value);
}

void __sanitizer_cov_trace_const_cmp8(uint64_t constant, uint64_t value) {
    if (g_in_handler) {
        learn_bound(static_cast<int64_t>(value), static_cast<int64_t>(constant));
    }
    [[clang::musttail]] return cgifuzz_next__sanitizer_cov_trace_const_cmp8(constant, value);
}

// cases: their count, the width of the value in bits, then the cases.
void __sanitizer_cov_trace_switch(uint64_t value, uint64_t *cases) {
    if (g_in_handler && cases[1] <= 64) {
        uint64_t width = cases[1];
        auto sign_extended = [width](uint64_t n) {
            return width >= 64 || width == 0
                       ? static_cast<int64_t>(n)
                       : static_cast<int64_t>(n << (64 - width)) >> (64 - width);
        };
        for (uint64_t i = 0; i < cases[0] && i < 16; ++i) {
            learn_bound(sign_extended(value), sign_extended(cases[2 + i]));
        }
    }
    [[clang::musttail]] return cgifuzz_next__sanitizer_cov_trace_switch(value, cases);
}

} // extern "C"
