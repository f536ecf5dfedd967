// SPDX-License-Identifier: MIT
// Argument vectors of any length for the tools, and the directory listings
// that fill them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "free_ptr.h"

namespace cgi::webstyle {

// An argument vector built in one growing block of texts; the pointers are
// made once the texts are complete.
class ArgList {
  public:
    explicit ArgList(std::initializer_list<const char *> leading);
    void add(const char *text) { append(text, "", ""); }
    void add_entry(const char *dir, const char *name) { append(dir, "/", name); }
    size_t count() const { return count_; }

    // The vector, null-terminated, valid until the next add; null when
    // memory ran short on the way.
    const char *const *argv();

  private:
    void append(std::string_view a, std::string_view b, std::string_view c);
    bool reserve(size_t need);

    FreePtr<char> texts_;
    FreePtr<const char *> vector_;
    size_t used_ = 0;
    size_t capacity_ = 0;
    size_t count_ = 0;
    bool failed_ = false;
};

enum class Hidden { kLeftOut, kIncluded };

// Adds dir/name for every entry of dir, those whose names begin with '.'
// only when asked. False when dir cannot be listed.
bool add_entries(ArgList &args, const char *dir, Hidden hidden);

} // namespace cgi::webstyle
