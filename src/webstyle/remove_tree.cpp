// SPDX-License-Identifier: MIT
// An archive may hold directories without rights for their owner (mode
// 0000 and the like). Only root can list or empty those, so a module run
// under a host's own user would leave them behind; every directory of the
// tree gets its owner's rights back before rm runs.
#include "webstyle/remove_tree.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>

#include "webstyle/arg_list.h"
#include "webstyle/dir_ptr.h"
#include "webstyle/spawn.h"

namespace cgi::webstyle {
namespace {

constexpr int kWalkDescriptors = 16;

// Whether the current walk gave any directory its rights back (nftw passes
// no context to its callback).
bool opened_any = false;

int open_directory(const char *path, const struct stat *st, int kind, FTW *) {
    bool directory = kind == FTW_D || kind == FTW_DNR;
    if (directory && (st->st_mode & S_IRWXU) != S_IRWXU &&
        chmod(path, (st->st_mode & 07777) | S_IRWXU) == 0) {
        opened_any = true;
    }
    return 0;
}

// A directory that could not be listed is passed over by the walk; once
// opened, the next walk enters it. The walks stop when one opens nothing,
// after one per level of the tree; the bound only guards against a file
// system that takes a chmod without keeping it.
void open_up(const char *root) {
    constexpr int kMaxWalks = 4096;
    for (int walk = 0; walk < kMaxWalks; ++walk) {
        opened_any = false;
        if (nftw(root, open_directory, kWalkDescriptors, FTW_PHYS) != 0 || !opened_any) {
            return;
        }
    }
}

bool exists(const char *path) {
    struct stat st {};
    return lstat(path, &st) == 0 || errno != ENOENT;
}

bool is_empty(const char *dir) {
    DirPtr listing(opendir(dir));
    if (!listing) {
        return false;
    }
    while (const dirent *entry = readdir(listing.get())) {
        if (!is_dot_or_dot_dot(entry->d_name)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool remove_tree(const char *path) {
    open_up(path);
    const char *const argv[] = {"rm", "-r", "-f", "--", path, nullptr};
    run_tool(argv);
    return !exists(path);
}

bool empty_directory(const char *dir) {
    ArgList args{"rm", "-r", "-f", "--"};
    const size_t leading = args.count();
    if (!add_entries(args, dir, Hidden::kIncluded)) {
        return false;
    }
    if (args.count() == leading) {
        return true;
    }
    open_up(dir);
    const char *const *argv = args.argv();
    if (argv != nullptr) {
        run_tool(argv);
    }
    return is_empty(dir);
}

} // namespace cgi::webstyle
