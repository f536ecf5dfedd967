// SPDX-License-Identifier: MIT
#include "state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace cgifuzz {

SharedState *map_state(const std::string &path, bool create) {
    int fd = -1;
    int flags = MAP_SHARED;
    if (path.empty()) {
        flags |= MAP_ANONYMOUS;
    } else {
        fd = open(path.c_str(),
                  create ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || (create && ftruncate(fd, sizeof(SharedState)) != 0)) {
            if (fd >= 0) {
                close(fd);
            }
            return nullptr;
        }
    }
    void *at = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, flags, fd, 0);
    if (fd >= 0) {
        close(fd);
    }
    return at == MAP_FAILED ? nullptr : static_cast<SharedState *>(at);
}

} // namespace cgifuzz
