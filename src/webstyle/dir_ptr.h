// SPDX-License-Identifier: MIT
// Directory listings: closed on every way out of a scope, and the two
// entries that every listing holds.
#pragma once

#include <dirent.h>

#include <memory>

namespace cgi::webstyle {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

using DirPtr = std::unique_ptr<DIR, DirCloser>;

inline bool is_dot_or_dot_dot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace cgi::webstyle
