// SPDX-License-Identifier: MIT
#include "process_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cgihost {
namespace {

// The parent's pid in a /proc/PID/stat line: "pid (comm) state ppid ...",
// where comm may hold spaces and parentheses; -1 when unreadable.
long parent_in_stat(const char *pid_text) {
    char path[64], line[512];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    line[n] = '\0';
    const char *end = std::strrchr(line, ')');
    char state = 0;
    long parent = -1;
    if (end == nullptr || std::sscanf(end + 1, " %c %ld", &state, &parent) != 2) {
        return -1;
    }
    return parent;
}

} // namespace

void kill_stray(pid_t pid) {
    // A child never leads this process's own group.
    if (getpgid(pid) == pid) {
        kill(-pid, SIGKILL);
    }
    kill(pid, SIGKILL);
}

void for_each_child_in_proc(void (*each)(pid_t, void *), void *context) {
    const long self = getpid();
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    while (dirent *e = readdir(proc)) {
        if (std::atoi(e->d_name) > 0 && parent_in_stat(e->d_name) == self) {
            each(static_cast<pid_t>(std::atoi(e->d_name)), context);
        }
    }
    closedir(proc);
}

void close_from(unsigned first, unsigned last) {
    if (close_range(first, last, 0) == 0) {
        return;
    }
    // Kernels before 5.9: close one by one up to the descriptor limit.
    long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd <= static_cast<long>(last) && fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

void become_subreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ChildList::~ChildList() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The kernel lists children by the thread that forked them, and hands
// orphans to the first living thread: the processes that sweep fork from
// their main thread only, so its list holds them all.
void ChildList::reopen() {
    if (fd_ >= 0) {
        close(fd_);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    fd_ = open(path, O_RDONLY | O_CLOEXEC);
}

bool ChildList::read_all() {
    size_ = 0;
    if (fd_ < 0) {
        return false;
    }
    while (size_ < sizeof text_) {
        ssize_t n = pread(fd_, text_ + size_, sizeof text_ - size_, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        size_ += static_cast<size_t>(n);
        // A short read is the end: the list is made whole for each read.
        if (n == 0 || size_ < sizeof text_) {
            break;
        }
    }
    // A list longer than the buffer: the pid cut at its end waits for the
    // next sweep.
    while (size_ == sizeof text_ && text_[size_ - 1] != ' ') {
        --size_;
    }
    return true;
}

void end_strays(std::span<const pid_t> keep, ChildList *list) {
    auto judge = [keep](pid_t pid) {
        if (std::find(keep.begin(), keep.end(), pid) == keep.end()) {
            kill_stray(pid);
        }
    };
    ChildList own;
    if (list == nullptr) {
        own.reopen();
        list = &own;
    }
    for_each_child(*list, judge);
}

void end_all_children() {
    while (true) {
        end_strays({});
        if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR) {
            return; // none left
        }
    }
}

void reap_within_grace(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace cgihost
