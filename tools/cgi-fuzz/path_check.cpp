// SPDX-License-Identifier: MIT
// Paths are resolved lexically: `.` and empty components go, `..` drops the
// component before it (and stays at the root of an absolute path, as the
// kernel does). Symbolic links are not followed: the question is what the
// handler's text lets a value do, not what this machine's files are.
#include "path_check.h"

#include <string>
#include <vector>

namespace cgifuzz {
namespace {

struct Resolved {
    std::vector<std::string_view> parts;
    size_t ups = 0; // `..` left over at the start of a relative path
};

Resolved resolve(std::string_view path) {
    Resolved out;
    const bool absolute = path.starts_with('/');
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part != "..") {
            out.parts.push_back(part);
        } else if (!out.parts.empty()) {
            out.parts.pop_back();
        } else if (!absolute) {
            ++out.ups;
        }
    }
    return out;
}

// Whether `path`, which begins with `prefix`, ends up outside the directory
// that the prefix names: the prefix up to its last '/', since the text after
// it is the start of a name that the rest of the path completes. No '/' is
// the current directory.
bool leaves_prefix(std::string_view path, std::string_view prefix) {
    const size_t slash = prefix.rfind('/');
    const std::string_view dir = prefix.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
    const Resolved base = resolve(dir);
    const Resolved whole = resolve(path);
    if (whole.ups != base.ups || whole.parts.size() < base.parts.size()) {
        return true;
    }
    for (size_t k = 0; k < base.parts.size(); ++k) {
        if (whole.parts[k] != base.parts[k]) {
            return true;
        }
    }
    return false;
}

} // namespace

PathVerdict judge_path(std::string_view path, std::string_view value) {
    if (value.empty()) {
        return PathVerdict::clean;
    }
    // "/" alone, or slashes only, choose nothing.
    if (value.starts_with('/') && value.find_first_not_of('/') != std::string_view::npos &&
        path.starts_with(value)) {
        return PathVerdict::starts_with_absolute_value;
    }
    // Without a `..` somewhere nothing climbs: the common case ends here.
    if (path.find("..") == std::string_view::npos) {
        return PathVerdict::clean;
    }
    for (size_t at = path.find(value); at != std::string_view::npos;
         at = path.find(value, at + 1)) {
        const std::string_view prefix = path.substr(0, at);
        if (!leaves_prefix(path, prefix)) {
            continue;
        }
        // The climb must come from the value: with a plain name in its
        // place, the handler's own text would have stayed under the prefix.
        std::string plain(prefix);
        plain += 'x';
        plain.append(path.substr(at + value.size()));
        if (!leaves_prefix(plain, prefix)) {
            return PathVerdict::climbs_above_prefix;
        }
    }
    return PathVerdict::clean;
}

const char *path_verdict_text(PathVerdict verdict) {
    switch (verdict) {
    case PathVerdict::climbs_above_prefix:
        return "climbs above its directory";
    case PathVerdict::starts_with_absolute_value:
        return "is the value's absolute path";
    case PathVerdict::clean:
        break;
    }
    return "clean";
}

} // namespace cgifuzz
