// SPDX-License-Identifier: MIT
#include "temporary_directory.h"

#include <cstdlib>

namespace cgitools {

bool make_temporary_directory(const char *name, std::string &path) {
    const char *tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name;
    return mkdtemp(path.data()) != nullptr;
}

} // namespace cgitools
