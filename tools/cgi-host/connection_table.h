// SPDX-License-Identifier: MIT
// The watch's table of client connections: where each is in its request, as
// civetweb's callbacks say, and its socket, as the scan of the descriptors
// finds it. The table does no locking of its own: the watch's lock guards
// it, for the callbacks on the workers' threads and the watch's own.
#pragma once

#include <civetweb.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "socket_scan.h"

namespace cgihost {

// Why a connection was shut down, for the reply and the log.
enum class Cut : uint8_t { none, deadline, rate, per_address, idle };

class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;
    enum class State : uint8_t { receiving, serving };
    struct Entry {
        State state = State::receiving;
        bool reading_body = false;
        bool kept_alive = false; // it has finished a request before
        Cut cut = Cut::none;
        Clock::time_point start; // of the request, or of the wait for it
        // The rate is measured from the first look of the watch at the
        // request: what had arrived by then, and when that was.
        bool measured = false;
        uint64_t bytes_at_look = 0;
        uint64_t bytes_now = 0;
        Clock::time_point look;
        // The socket, once the watch has found it.
        int fd = -1;
        uint64_t inode = 0;
        uint32_t address = 0; // network order
        uint64_t seen = 0;    // the scan that last found the socket
        uint64_t order = 0;   // when the watch first saw it, for the cap
    };
    // Keyed by peer_key of the client's address and port.
    using Entries = std::unordered_map<uint64_t, Entry>;

    // The request's headers have arrived; it is being served.
    void begin(const mg_connection *conn);
    // A handler reads the request's body: it is receiving again, and judged
    // as such, until received().
    void receiving(const mg_connection *conn);
    void received(const mg_connection *conn);
    // The request is answered; the connection waits, kept alive, for the
    // next one, and is measured afresh.
    void end(const mg_connection *conn);
    // civetweb closed the connection of `key` (key_of its connection): its
    // entry goes, and what a scan under way found of it is not taken.
    void close(uint64_t key);
    // Whether, and why, the watch shut the connection down.
    Cut cut(const mg_connection *conn);
    // The connection's key, from civetweb's request information; it needs
    // no lock.
    static uint64_t key_of(const mg_connection *conn);

    // A scan begins: connections closed before it are not in what it finds.
    void scan_begins() { closed_.clear(); }
    // Takes in the sockets a scan found at `now`, except those closed while
    // it looked, and drops the entries whose socket it no longer found.
    void record(const std::vector<Found> &found, Clock::time_point now);
    // Every entry, for the judge, which marks the ones it cuts.
    Entries &entries() { return entries_; }

  private:
    // The connection's entry, made (its wait starting now) if it has none.
    Entry &entry(const mg_connection *conn);

    Entries entries_;
    // Connections closed while a scan looked at the descriptors: what it
    // found of them is gone already.
    std::unordered_set<uint64_t> closed_;
    uint64_t scans_ = 0;
    uint64_t arrivals_ = 0;
};

} // namespace cgihost
