// The usage report: one message per permitted call to the statistics
// collector on the UNIX socket /tmp/func_stat, sent before the handler runs.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/request.h"

namespace cgi::runtime {
namespace {

constexpr char kCollectorPath[] = "/tmp/func_stat";

// Writes all of bytes unless the peer fails; the count written.
// MSG_NOSIGNAL: a collector that goes away must not kill the web server.
size_t write_all(int fd, const void *bytes, size_t count) {
    auto *p = static_cast<const char *>(bytes);
    size_t left = count;
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return count - left;
}

// The report carries the whole body, passwords included: only a collector
// run by root or by this process's own user may have it.
bool trusted_collector(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
        return false;
    }
    return peer.uid == 0 || peer.uid == geteuid();
}

class Socket {
  public:
    Socket() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

void write_part(int fd, const char *bytes, uint32_t count) {
    // Lengths go in the machine's own byte order: the collector runs on
    // the same machine.
    write_all(fd, &count, sizeof count);
    if (count != 0) {
        write_all(fd, bytes, count);
    }
}

} // namespace

void report_func_stat(const char *name) {
    Socket sock;
    if (sock.fd() < 0) {
        return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kCollectorPath, sizeof addr.sun_path - 1);
    if (connect(sock.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        !trusted_collector(sock.fd())) {
        return;
    }
    const char *body = raw_body != nullptr ? raw_body : "";
    write_part(sock.fd(), name, static_cast<uint32_t>(std::strlen(name)));
    write_part(sock.fd(), body, static_cast<uint32_t>(std::strlen(body)));
}

} // namespace cgi::runtime
