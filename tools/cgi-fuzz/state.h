// SPDX-License-Identifier: MIT
// What a worker shares with the driver through a mapped file: its counters
// for the progress line, the request it is running (so that a crash still
// leaves its body behind), the fields the handler read, and the finding of
// a detector. Written by the worker only; fixed layout, no pointers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cgifuzz {

constexpr size_t kMaxBody = 16384;
constexpr size_t kMaxFields = 32;
constexpr size_t kNameSize = 64;

struct FieldRead {
    char name[kNameSize];
    // The handler compared the value with a constant and found it equal:
    // a field that steers the handler rather than one that carries data.
    uint32_t matched;
};

struct SharedState {
    std::atomic<uint64_t> execs;
    std::atomic<uint64_t> handler_runs;
    uint32_t body_size;
    char body[kMaxBody + 1];
    uint32_t field_count;
    FieldRead fields[kMaxFields];
    std::atomic<uint32_t> found;
    char found_class[32];
    char found_field[kNameSize];
    char found_detail[2048];
};

// Maps the state at path, created zeroed at its full size when create is
// set; an anonymous shared mapping for an empty path. Null on failure.
SharedState *map_state(const std::string &path, bool create);

// Copies text into a fixed field, always NUL-terminated.
template <size_t N> void copy_text(char (&to)[N], const std::string &text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(to, n);
    to[n] = '\0';
}

} // namespace cgifuzz
