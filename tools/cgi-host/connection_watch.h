// SPDX-License-Identifier: MIT
// The watch over client connections. civetweb serves each connection on one
// worker thread and waits on a slow client as long as bytes keep coming, so
// a few clients that trickle their requests, or keep idle connections open,
// could hold every thread. A thread of the watch looks at every connection a
// few times a second and shuts down, from outside the worker's blocked read,
// the ones that
//   - have not sent their whole request within the deadline,
//   - send less than the minimum rate, once they have had a few seconds,
//   - are over the per-address cap (the newest of that address go first),
//   - wait idle between requests while no worker is free for a new client.
// civetweb's callbacks say where each connection is in its request; the
// sockets themselves are found among the process's descriptors.
#pragma once

#include <civetweb.h>
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace cgihost {

struct WatchLimits {
    unsigned threads = 0;        // civetweb's workers
    unsigned per_address = 0;    // connections one client address may hold
    unsigned deadline_ms = 0;    // for a request's headers and body together
    unsigned min_rate = 0;       // bytes per second, judged after 5 seconds
    unsigned listening_port = 0; // the port the connections came in on
};

// Why a connection was shut down, for the reply and the log.
enum class Cut : uint8_t { none, deadline, rate, per_address, idle };

class ConnectionWatch {
  public:
    explicit ConnectionWatch(const WatchLimits &limits);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // The port the connections come in on; until it is known none is judged.
    void watch_port(unsigned port);

    // The request's headers have arrived; it is being served.
    void begin(const mg_connection *conn);
    // A handler reads the request's body: the deadline and the rate apply
    // again until received() says it is all there.
    void receiving(const mg_connection *conn);
    void received(const mg_connection *conn);
    // The request is answered; the connection waits for the next one.
    void end(const mg_connection *conn);
    void close(const mg_connection *conn);
    // Whether, and why, the watch shut the connection down.
    Cut cut(const mg_connection *conn);

  private:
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

    void run();
    void scan(Clock::time_point now);
    struct Census;
    // Judges every connection the scan found, and cuts: first those past
    // the deadline or below the rate, each on its own, then those over the
    // per-address cap, then idle ones while every worker may be taken.
    void judge(Clock::time_point now);
    bool past_deadline(const Entry &e, Clock::time_point now) const;
    bool below_rate(const Entry &e, Clock::time_point now) const;
    // Waiting for a request that has not begun to arrive.
    bool idle(const Entry &e, Clock::time_point now) const;
    void cut_over_cap(Census &census);
    void cut_idle(Census &census);
    // A line on standard error, at most once a second, for the cuts since.
    void report_cuts(Clock::time_point now);
    void shut(Entry &e, Cut why);
    Entry &entry(const mg_connection *conn);

    WatchLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Keyed by the client's address and port: what civetweb's request
    // information and the socket's peer address both give.
    std::unordered_map<uint64_t, Entry> entries_;
    // Connections closed while a scan looked at the descriptors: what it
    // found of them is gone already.
    std::unordered_set<uint64_t> closed_;
    // Descriptors the scan has looked at: (inode, whether a client's).
    std::unordered_map<int, std::pair<uint64_t, bool>> known_;
    DIR *fds_; // /proc/self/fd
    uint64_t scans_ = 0;
    uint64_t arrivals_ = 0;
    unsigned cuts_[5] = {};
    Clock::time_point last_report_;
    std::thread thread_;
};

} // namespace cgihost
