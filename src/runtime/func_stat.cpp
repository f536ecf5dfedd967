// SPDX-License-Identifier: MIT
// The usage report: one message per permitted call to the statistics
// collector on the UNIX socket /tmp/func_stat, sent before the handler runs.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <cgiruntime/host_contract.h>

#include "runtime/request.h"

namespace cgi::runtime {
namespace {

constexpr char kCollectorPath[] = CGI_COLLECTOR_PATH;

// How long connecting and sending the report may take in all. Anyone can
// listen on /tmp/func_stat while the real collector is down, and a listener
// that never accepts (a full backlog) or never reads (a full socket buffer)
// would otherwise hold every request; the real collector takes a report in
// well under a millisecond.
constexpr int64_t kCollectorWaitMs = 50;

// A point in time on the monotonic clock, in milliseconds (64 bits: a
// 32-bit count would wrap after 24 days of uptime).
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The time left until the deadline: how long the socket's next connect or
// send may wait. False when none is left.
bool wait_at_most_until(int fd, int64_t deadline_ms) {
    int64_t left = deadline_ms - now_ms();
    if (left <= 0) {
        return false;
    }
    // Never more than the whole bound, so 32 bits hold it: 64-bit division
    // would need libgcc's helpers on the router's 32-bit processor.
    auto ms = static_cast<int32_t>(left < kCollectorWaitMs ? left : kCollectorWaitMs);
    timeval wait = {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0;
}

// Writes all of bytes before the deadline; false when the peer fails or
// time runs out. MSG_NOSIGNAL: a collector that goes away must not kill
// the web server.
bool write_all(int fd, const void *bytes, size_t count, int64_t deadline_ms) {
    auto *p = static_cast<const char *>(bytes);
    size_t left = count;
    while (left > 0) {
        if (!wait_at_most_until(fd, deadline_ms)) {
            return false;
        }
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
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

// Sends a length, then that many bytes; false when either cannot be sent
// whole before the deadline.
bool write_part(int fd, const char *bytes, cgi_report_length count, int64_t deadline_ms) {
    return write_all(fd, &count, sizeof count, deadline_ms) &&
           (count == 0 || write_all(fd, bytes, count, deadline_ms));
}

} // namespace

// The report stops at the first part that cannot be sent whole: the
// collector then sees fewer bytes than the lengths announce, never a
// message that looks whole and is not.
void report_func_stat(const char *name) {
    int64_t deadline_ms = now_ms() + kCollectorWaitMs;
    Socket sock;
    if (sock.fd() < 0 || !wait_at_most_until(sock.fd(), deadline_ms)) {
        return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kCollectorPath, sizeof addr.sun_path - 1);
    // A UNIX socket's connect waits for room in the backlog no longer than
    // the socket's send time-out.
    if (connect(sock.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        !trusted_collector(sock.fd())) {
        return;
    }
    const char *body = raw_body != nullptr ? raw_body : "";
    if (write_part(sock.fd(), name, static_cast<cgi_report_length>(std::strlen(name)),
                   deadline_ms)) {
        write_part(sock.fd(), body, static_cast<cgi_report_length>(std::strlen(body)), deadline_ms);
    }
}

} // namespace cgi::runtime
