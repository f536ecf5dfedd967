// SPDX-License-Identifier: MIT
// Where the host tools find their libraries, programs and pages: beside
// the program in a build tree, or where the installation puts them, given
// relative to the program's own directory so that a moved prefix still
// works.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

namespace cgitools {

inline std::string program_dir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "./";
    }
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1);
}

// name beside this program, else in installed_dir (relative to this
// program's directory, with its trailing slash); "" when neither passes
// access() with mode.
inline std::string find_beside(const std::string &name, const char *installed_dir,
                               int mode = F_OK) {
    std::string dir = program_dir();
    for (const std::string &candidate : {dir + name, dir + installed_dir + name}) {
        if (access(candidate.c_str(), mode) == 0) {
            return candidate;
        }
    }
    return "";
}

} // namespace cgitools
