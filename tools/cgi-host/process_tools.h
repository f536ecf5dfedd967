// SPDX-License-Identifier: MIT
// The process utilities of cgi-host and its launcher: closing descriptors,
// subreaping, ending strays and children, reaping within a grace. Plain
// system calls on fixed buffers, so that the launcher, which carries no
// C++ runtime, links them too.
//
// cgi-host and the launcher are child subreapers: a process whose parent
// ends is handed to the nearest of them instead of to init, so that nothing
// a request started can get out from under the host. Whatever reaches one
// of them and is not one of its own known processes belongs to something
// that has ended, and is killed.
#pragma once

#include <sys/types.h>

#include <span>

namespace cgihost {

// Closes the descriptors from first to last.
void close_from(unsigned first, unsigned last);

// Orphans below this process come to it. Not inherited by fork.
void become_subreaper();

// The list of this process's children, kept open so that each sweep reads
// it with one call. Open it again in a forked copy: the list is of the
// process that opened it.
class ChildList {
  public:
    ChildList() = default;
    ~ChildList();
    ChildList(const ChildList &) = delete;
    ChildList &operator=(const ChildList &) = delete;
    // This process's list, from now on.
    void reopen();
    // Calls each(pid) for every child; false when no list can be read.
    template <typename Each> bool for_each(Each each);

  private:
    bool read_all();
    int fd_ = -1;
    char text_[16384] = {};
    size_t size_ = 0;
};

// Kills a child that is not to be: its process group, if it leads one,
// and itself.
void kill_stray(pid_t pid);

// Every child of this process found without a list (a kernel built
// without them): every process's parent in /proc.
void for_each_child_in_proc(void (*each)(pid_t, void *), void *context);

// Calls each(pid) for every child of this process, from list when it reads.
template <typename Each> void for_each_child(ChildList &list, Each each) {
    if (!list.for_each(each)) {
        for_each_child_in_proc([](pid_t pid, void *e) { (*static_cast<Each *>(e))(pid); }, &each);
    }
}

// Kills every child of this process that keep does not name, with the
// process group it leads, if any. Their own children then come to this
// process, to be ended when they do. list, when given, is this process's.
void end_strays(std::span<const pid_t> keep, ChildList *list = nullptr);

// Kills every child and waits until none is left.
void end_all_children();

// Waits for pid, which has been asked to end, for up to five seconds (a
// loaded machine may take a while), then kills it; reaps it either way.
void reap_within_grace(pid_t pid);

template <typename Each> bool ChildList::for_each(Each each) {
    if (!read_all()) {
        return false;
    }
    pid_t pid = 0;
    bool digits = false;
    for (size_t i = 0; i <= size_; ++i) {
        const char c = i < size_ ? text_[i] : ' ';
        if (c >= '0' && c <= '9') {
            pid = pid * 10 + (c - '0');
            digits = true;
        } else if (digits) {
            each(pid);
            pid = 0;
            digits = false;
        }
    }
    return true;
}

} // namespace cgihost
