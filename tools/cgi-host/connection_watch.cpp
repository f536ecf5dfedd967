// SPDX-License-Identifier: MIT
#include "connection_watch.h"

#include <vector>

namespace cgihost {
namespace {

constexpr std::chrono::milliseconds kTick{200};

} // namespace

ConnectionWatch::ConnectionWatch(const WatchLimits &limits)
    : port_(limits.listening_port), judge_(limits) {
    thread_ = std::thread([this] { run(); });
}

ConnectionWatch::~ConnectionWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ConnectionWatch::watch_port(unsigned port) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
}

void ConnectionWatch::begin(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.begin(conn);
}

void ConnectionWatch::receiving(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.receiving(conn);
}

void ConnectionWatch::received(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.received(conn);
}

void ConnectionWatch::end(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.end(conn);
}

void ConnectionWatch::close(const mg_connection *conn) {
    uint64_t key = ConnectionTable::key_of(conn);
    std::lock_guard<std::mutex> lock(mutex_);
    table_.close(key);
}

Cut ConnectionWatch::cut(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.cut(conn);
}

void ConnectionWatch::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    judge_.start(Clock::now());
    while (!stopping_) {
        wake_.wait_for(lock, kTick);
        if (stopping_) {
            break;
        }
        lock.unlock();
        scan(Clock::now());
        lock.lock();
    }
}

void ConnectionWatch::scan(Clock::time_point now) {
    // The descriptors are looked at without the lock, so that the workers'
    // callbacks never wait on the system calls.
    unsigned port;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port = port_;
        table_.scan_begins();
    }
    if (port == 0 || !scan_.ok()) {
        return;
    }
    std::vector<Found> found = scan_.find(port);
    std::lock_guard<std::mutex> lock(mutex_);
    table_.record(found, now);
    judge_.judge(table_.entries(), now);
}

} // namespace cgihost
