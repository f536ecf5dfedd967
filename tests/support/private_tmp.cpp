// SPDX-License-Identifier: MIT
#include "private_tmp.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cgitest {
namespace {

bool write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t length = std::strlen(text);
    bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    return close(fd) == 0 && written;
}

// A user namespace in which the user keeps its own ids, with a mount
// namespace owned by it. Only a single-threaded process may make one.
bool enter_user_namespace(const char **failed) {
    const unsigned uid = getuid();
    const unsigned gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        *failed = "unshare(CLONE_NEWUSER | CLONE_NEWNS)";
        return false;
    }
    char uid_map[32];
    char gid_map[32];
    std::snprintf(uid_map, sizeof uid_map, "%u %u 1\n", uid, uid);
    std::snprintf(gid_map, sizeof gid_map, "%u %u 1\n", gid, gid);
    // An unprivileged process may map its group only once it has given up
    // setgroups.
    if (!write_text("/proc/self/uid_map", uid_map) || !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/gid_map", gid_map)) {
        *failed = "writing the user namespace's id maps";
        return false;
    }
    return true;
}

bool enter(const char **failed) {
    if (unshare(CLONE_NEWNS) != 0 && !enter_user_namespace(failed)) {
        return false;
    }
    // Private first, so that the new /tmp never shows in the namespace this
    // one was copied from when its mounts are shared.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        *failed = "mount(/, MS_REC | MS_PRIVATE)";
        return false;
    }
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *failed = "mount(tmpfs, /tmp)";
        return false;
    }
    return true;
}

// Before every other constructor, so that nothing of the program has
// touched /tmp or started a thread yet.
__attribute__((constructor(101))) void enter_at_start() {
    enter_private_tmp();
}

} // namespace

bool enter_private_tmp() {
    static const bool entered = [] {
        const char *failed = "";
        if (enter(&failed)) {
            return true;
        }
        std::fprintf(stderr,
                     "cgi tests: no private /tmp (%s: %s); using the machine's /tmp, which other "
                     "test runs on this machine share\n",
                     failed, std::strerror(errno));
        return false;
    }();
    return entered;
}

} // namespace cgitest
