// SPDX-License-Identifier: MIT
#include "private_tmp.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The trees the tests run from, set by the build; a colon between them.
#ifndef CGI_TMP_CARRY
#define CGI_TMP_CARRY ""
#endif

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

// The directories under the machine's /tmp that the tests need inside the
// new one: the source and build trees, and the working directory (ctest's
// is in the build tree). A checkout or a build under /tmp would otherwise
// vanish behind the new /tmp. Each comes as its real path without the
// leading "/tmp/"; one inside another is carried with it.
std::vector<std::string> paths_to_carry() {
    std::vector<std::string> wanted;
    std::string listed = CGI_TMP_CARRY;
    for (size_t start = 0; start <= listed.size();) {
        size_t end = std::min(listed.find(':', start), listed.size());
        wanted.push_back(listed.substr(start, end - start));
        start = end + 1;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        wanted.push_back(cwd);
    }
    std::vector<std::string> carried;
    char real[PATH_MAX];
    for (const std::string &path : wanted) {
        if (!path.empty() && realpath(path.c_str(), real) != nullptr &&
            std::strncmp(real, "/tmp/", 5) == 0) {
            carried.push_back(real + 5);
        }
    }
    std::sort(carried.begin(), carried.end());
    std::vector<std::string> outermost;
    for (const std::string &path : carried) {
        bool inside = !outermost.empty() && (path == outermost.back() ||
                                             path.rfind(outermost.back() + "/", 0) == 0);
        if (!inside) {
            outermost.push_back(path);
        }
    }
    return outermost;
}

// Makes every directory of a path under the new /tmp, like mkdir -p.
bool make_directories(const std::string &path, mode_t mode) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// Binds each carried directory of the machine's /tmp, reached through a
// descriptor opened before the new /tmp hid it, at its own path in the new
// one. A TMPDIR under /tmp that is not carried exists again, empty, so
// that mkdtemp and mktemp find it.
bool carry_into_new_tmp(int old_tmp, const std::vector<std::string> &carried, const char **failed) {
    for (const std::string &path : carried) {
        std::string target = "/tmp/" + path;
        std::string source = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + path;
        if (!make_directories(target, 0755) ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *failed = "binding a directory of the machine's /tmp into the new one";
            return false;
        }
    }
    // Open to every user like /tmp: tests drop to nobody.
    const char *tmpdir = std::getenv("TMPDIR");
    struct stat status;
    if (tmpdir != nullptr && std::strncmp(tmpdir, "/tmp/", 5) == 0 &&
        stat(tmpdir, &status) != 0 &&
        (!make_directories(tmpdir, 0755) || chmod(tmpdir, 01777) != 0)) {
        *failed = "making TMPDIR in the new /tmp";
        return false;
    }
    char cwd[PATH_MAX];
    // The working directory by its path again, now the carried one.
    if (getcwd(cwd, sizeof cwd) != nullptr && chdir(cwd) != 0) {
        *failed = "chdir to the working directory";
        return false;
    }
    return true;
}

bool enter(const char **failed) {
    std::vector<std::string> carried = paths_to_carry();
    if (unshare(CLONE_NEWNS) != 0 && !enter_user_namespace(failed)) {
        return false;
    }
    // Private first, so that the new /tmp never shows in the namespace this
    // one was copied from when its mounts are shared.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        *failed = "mount(/, MS_REC | MS_PRIVATE)";
        return false;
    }
    int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_tmp < 0) {
        *failed = "open(/tmp)";
        return false;
    }
    bool entered = mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    if (!entered) {
        *failed = "mount(tmpfs, /tmp)";
    } else {
        entered = carry_into_new_tmp(old_tmp, carried, failed);
    }
    close(old_tmp);
    return entered;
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
