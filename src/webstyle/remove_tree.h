// SPDX-License-Identifier: MIT
// Removing what an extraction left, whoever runs the module.
#pragma once

namespace cgi::webstyle {

// Removes path and everything under it with rm -r -f. True when it is gone.
bool remove_tree(const char *path);

// Removes every entry of dir, hidden ones included, and leaves dir itself.
// True when dir is then empty.
bool empty_directory(const char *dir);

} // namespace cgi::webstyle
