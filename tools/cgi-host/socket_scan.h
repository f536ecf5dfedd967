// SPDX-License-Identifier: MIT
// The watch's look at the process's own descriptors: which of them are the
// sockets of client connections, and how much each has received. civetweb
// says where a connection is in its request but not which socket is its,
// so the watch finds the sockets here and matches them by the peer.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cgihost {

// The key of a client connection: its address (host order) and port, what
// civetweb's request information and the socket's peer address both give.
inline uint64_t peer_key(uint32_t address_host_order, unsigned port) {
    return (uint64_t{address_host_order} << 16) | (port & 0xffff);
}

// A socket of a client connection, as the scan found it.
struct Found {
    int fd;
    uint64_t inode;
    uint64_t key;
    uint32_t address;
    uint64_t bytes; // received on it so far
};

class SocketScan {
  public:
    // Opens /proc/self/fd and keeps it open, so that the scan holds the same
    // descriptors all the time.
    SocketScan();
    ~SocketScan();
    SocketScan(const SocketScan &) = delete;
    SocketScan &operator=(const SocketScan &) = delete;

    // Whether the list of descriptors could be opened; without it nothing
    // is found.
    bool ok() const { return fds_ != nullptr; }
    // Every TCP socket of this process whose local port is `port` and that
    // has a peer: the connections civetweb has accepted, queued or served.
    // Only descriptors not seen before as something else are asked.
    std::vector<Found> find(unsigned port);

  private:
    DIR *fds_; // /proc/self/fd
    // Descriptors the scan has looked at: (inode, whether a client's).
    std::unordered_map<int, std::pair<uint64_t, bool>> known_;
};

} // namespace cgihost
