// SPDX-License-Identifier: MIT
#include "socket_scan.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>

namespace cgihost {
namespace {

// What the socket has received so far, by the kernel's count; 0 if the
// kernel does not say.
uint64_t bytes_received(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return 0;
    }
    return info.tcpi_bytes_received;
}

} // namespace

SocketScan::SocketScan() : fds_(opendir("/proc/self/fd")) {}

SocketScan::~SocketScan() {
    if (fds_ != nullptr) {
        closedir(fds_);
    }
}

std::vector<Found> SocketScan::find(unsigned port) {
    std::vector<Found> found;
    if (fds_ == nullptr) {
        return found;
    }
    std::unordered_map<int, std::pair<uint64_t, bool>> now_known;
    rewinddir(fds_);
    int own = dirfd(fds_);
    while (dirent *d = readdir(fds_)) {
        int fd = std::atoi(d->d_name);
        struct stat st {};
        if (d->d_name[0] == '.' || fd == own || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        auto old = known_.find(fd);
        if (old != known_.end() && old->second.first == st.st_ino && !old->second.second) {
            now_known[fd] = old->second; // another kind of socket, as before
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        bool client = getsockname(fd, reinterpret_cast<sockaddr *>(&local), &local_len) == 0 &&
                      local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
                      getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len) == 0;
        now_known[fd] = {st.st_ino, client};
        if (client) {
            uint32_t address = ntohl(peer.sin_addr.s_addr);
            found.push_back({fd, st.st_ino, peer_key(address, ntohs(peer.sin_port)),
                             peer.sin_addr.s_addr, bytes_received(fd)});
        }
    }
    known_.swap(now_known);
    return found;
}

} // namespace cgihost
