// A directory listing, closed on every way out of a scope.
#pragma once

#include <dirent.h>

#include <memory>

namespace cgi::webstyle {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

using DirPtr = std::unique_ptr<DIR, DirCloser>;

} // namespace cgi::webstyle
