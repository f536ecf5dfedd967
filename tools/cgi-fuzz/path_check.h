// SPDX-License-Identifier: MIT
// Whether a path that a handler passed to the file system was steered by a
// form value out of the directory the handler meant. Decided lexically, from
// the two texts: nothing is opened or resolved on disk.
#ifndef CGIFUZZ_PATH_CHECK_H
#define CGIFUZZ_PATH_CHECK_H

#include <string_view>

namespace cgifuzz {

enum class PathVerdict {
    clean,
    // The value occurs in the path after a directory prefix D (the text in
    // front of the value) and the path, with `.` and `..` resolved
    // lexically, leaves D.
    climbs_above_prefix,
    // The value is absolute (it begins with '/') and the path begins with
    // it: the value chose the whole path.
    starts_with_absolute_value,
};

// `path` is what the handler passed to open, fopen, stat, unlink and the
// like; `value` a form value the handler received. A plain name under a
// fixed directory is clean, and so is a path that does not contain the
// value.
PathVerdict judge_path(std::string_view path, std::string_view value);

// The verdict's name for reports: "clean", "climbs above its directory",
// "is the value's absolute path".
const char *path_verdict_text(PathVerdict verdict);

} // namespace cgifuzz

#endif
