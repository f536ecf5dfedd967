// SPDX-License-Identifier: MIT
#include "webstyle/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char **environ;

namespace cgi::webstyle {
namespace {

constexpr int kFirstOtherDescriptor = 3;

// Owns the file actions for the life of one start.
class FileActions {
  public:
    FileActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ready_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;

    // /dev/null on 0, output_fd (or /dev/null) on 1, and every descriptor
    // from 3 up closed. A slot 0 or 1 that the parent has free would
    // otherwise be taken by the first file the child opens.
    bool standard_descriptors(int output_fd) {
        return ready_ &&
               posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               (output_fd >= 0 ? posix_spawn_file_actions_adddup2(&actions_, output_fd, 1) == 0
                               : posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null",
                                                                  O_WRONLY, 0) == 0) &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstOtherDescriptor) == 0;
    }
    const posix_spawn_file_actions_t *get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

// Owns the attributes: an empty signal mask and default actions.
class DefaultSignals {
  public:
    DefaultSignals() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        initialized_ = posix_spawnattr_init(&attr_) == 0;
        ready_ =
            initialized_ && posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
            posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~DefaultSignals() {
        if (initialized_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    DefaultSignals(const DefaultSignals &) = delete;
    DefaultSignals &operator=(const DefaultSignals &) = delete;

    bool ready() const { return ready_; }
    const posix_spawnattr_t *get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    bool initialized_ = false;
    bool ready_ = false;
};

} // namespace

pid_t start_tool(const char *const *argv, int output_fd) {
    FileActions actions;
    DefaultSignals signals;
    if (argv == nullptr || argv[0] == nullptr || !actions.standard_descriptors(output_fd) ||
        !signals.ready()) {
        return -1;
    }
    pid_t pid = 0;
    // posix_spawnp takes the vector as char *const[] but does not write it.
    if (posix_spawnp(&pid, argv[0], actions.get(), signals.get(), const_cast<char *const *>(argv),
                     environ) != 0) {
        return -1;
    }
    return pid;
}

bool tool_succeeded(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_tool(const char *const *argv) {
    pid_t pid = start_tool(argv, -1);
    return pid > 0 && tool_succeeded(pid);
}

} // namespace cgi::webstyle
