// SPDX-License-Identifier: MIT
// Ownership of blocks from malloc/calloc/realloc: released with free() on
// every way out of a scope.
#pragma once

#include <cstdlib>
#include <memory>

namespace cgi {

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};

template <typename T> using FreePtr = std::unique_ptr<T, FreeDeleter>;

} // namespace cgi
