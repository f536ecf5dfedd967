// SPDX-License-Identifier: MIT
// The watch over client connections. civetweb serves each connection on one
// worker thread and waits on a slow client as long as bytes keep coming, so
// a few clients that trickle their requests, or keep idle connections open,
// could hold every thread. A thread of the watch looks at every connection a
// few times a second and shuts down, from outside the worker's blocked read,
// the ones that the judge (connection_judge.h) finds too slow, too many or
// idle while the workers are taken. civetweb's callbacks say where each
// connection is in its request (connection_table.h); the sockets themselves
// are found among the process's descriptors (socket_scan.h).
#pragma once

#include <civetweb.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection_judge.h"
#include "connection_table.h"
#include "socket_scan.h"

namespace cgihost {

class ConnectionWatch {
  public:
    // Starts the watch's thread, which judges by `limits`.
    explicit ConnectionWatch(const WatchLimits &limits);
    // Stops the thread and waits for it.
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // The port the connections come in on; until it is known none is judged.
    void watch_port(unsigned port);

    // civetweb's callbacks, on the workers' threads; each is the table's
    // (connection_table.h), under the watch's lock.
    void begin(const mg_connection *conn);
    void receiving(const mg_connection *conn);
    void received(const mg_connection *conn);
    void end(const mg_connection *conn);
    void close(const mg_connection *conn);
    // Whether, and why, the watch shut the connection down.
    Cut cut(const mg_connection *conn);

  private:
    using Clock = ConnectionTable::Clock;

    // The watch's thread: a scan every tick until the watch stops.
    void run();
    // Finds the sockets of the connections, takes them into the table, and
    // judges; the descriptors are looked at without the lock.
    void scan(Clock::time_point now);

    std::mutex mutex_; // guards all below but scan_ and thread_
    std::condition_variable wake_;
    bool stopping_ = false;
    unsigned port_;
    ConnectionTable table_;
    ConnectionJudge judge_;
    SocketScan scan_; // the watch's thread's alone
    std::thread thread_;
};

} // namespace cgihost
