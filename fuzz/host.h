// SPDX-License-Identifier: MIT
// What every fuzz target shares: the start-up that gives the module a quiet
// host, and the input as a NUL-terminated text in a block of exactly its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace cgifuzz {

// The name the host table serves: "fuzz.cgi".
extern const char kHandlerName[];

// Console output to /dev/null; descriptor 31, the client, on /dev/null.
void start_up();

// Ends the run as a crash, naming the broken promise, when holds is false.
// The message goes where the sanitizers report, which stays open when the
// fuzzer closes the program's stderr.
void expect(bool holds, const char *what);

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// A malloc'd copy of bytes with a NUL after them and nothing more, so that
// AddressSanitizer sees any read past the terminator.
class Text {
  public:
    Text(const uint8_t *bytes, size_t size);
    char *get() const { return text_.get(); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<char, FreeDeleter> text_;
    size_t size_;
};

} // namespace cgifuzz
