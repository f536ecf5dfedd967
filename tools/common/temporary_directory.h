// SPDX-License-Identifier: MIT
// A fresh private directory for a tool's working files.
#pragma once

#include <string>

namespace cgitools {

// Makes a directory of mode 0700 in $TMPDIR (in /tmp when that is unset or
// empty) from name, whose last six characters are XXXXXX (mkdtemp fills them
// in). True with path the directory's; false with errno set and path the
// pattern that was tried.
bool make_temporary_directory(const char *name, std::string &path);

} // namespace cgitools
