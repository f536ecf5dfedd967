// SPDX-License-Identifier: MIT
// Descriptors for the tools: one that closes itself, and the writing of a
// whole buffer through short writes and interrupted calls, at the
// descriptor's offset or at a given one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace cgitools {

// An open descriptor, or -1; closed when replaced or destroyed.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// The loop of both below: at the descriptor's offset when offset is
// negative.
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

} // namespace cgitools
