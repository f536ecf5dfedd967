#include "webstyle/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char **environ;

namespace cgi::webstyle {
namespace {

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

    // A child started with these actions finds /dev/null on descriptor 1
    // whatever the parent's descriptor 1 is: a free slot 1 would otherwise be
    // taken by the first file the child opens, and its listing written there.
    bool stdout_to_null() {
        return ready_ &&
               posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0;
    }
    const posix_spawn_file_actions_t *get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

bool wait_for_success(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool run_tool(const char *const *argv) {
    FileActions actions;
    if (argv == nullptr || argv[0] == nullptr || !actions.stdout_to_null()) {
        return false;
    }
    pid_t pid = 0;
    // posix_spawnp takes the vector as char *const[] but does not write it.
    if (posix_spawnp(&pid, argv[0], actions.get(), nullptr, const_cast<char *const *>(argv),
                     environ) != 0) {
        return false;
    }
    return wait_for_success(pid);
}

} // namespace cgi::webstyle
