// SPDX-License-Identifier: MIT
// Writing a whole buffer to a descriptor, through short writes and
// interrupted calls: at the descriptor's offset, or at a given one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace cgihost {

// The loop of both: at the descriptor's offset when offset is negative.
inline bool write_whole(int fd, const char *p, size_t size, int64_t offset) {
    while (size > 0) {
        ssize_t n = offset < 0 ? write(fd, p, size) : pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += offset < 0 ? 0 : n;
    }
    return true;
}

// False when the descriptor takes no more: an error, or a write of nothing.
inline bool write_all(int fd, const void *data, size_t size) {
    return write_whole(fd, static_cast<const char *>(data), size, -1);
}

// The same at offset, leaving the descriptor's own offset where it is.
inline bool pwrite_all(int fd, const void *data, size_t size, uint64_t offset) {
    return write_whole(fd, static_cast<const char *>(data), size, static_cast<int64_t>(offset));
}

} // namespace cgihost
