// SPDX-License-Identifier: MIT
#include "connection_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace cgihost {
namespace {

constexpr std::chrono::milliseconds kTick{200};
// A request is measured against the minimum rate only after this long:
// its first packets, and a client's pause before it sends, are not judged.
constexpr std::chrono::seconds kRateGrace{5};
// A connection opened but silent this long counts as idle, like one that
// waits between requests.
constexpr std::chrono::seconds kIdleAfter{1};
// Under pressure idle connections are closed until this share of the
// workers is free again.
constexpr unsigned kFreeShare = 16;
constexpr std::chrono::seconds kReportEvery{1};

uint64_t peer_key(uint32_t address_host_order, unsigned port) {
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

uint64_t bytes_received(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return 0;
    }
    return info.tcpi_bytes_received;
}

// Every TCP socket of this process whose local port is the listening port
// and that has a peer: the connections civetweb has accepted, queued or
// served. Only descriptors not seen before as something else are asked.
std::vector<Found> find_connections(DIR *dir, unsigned port,
                                    std::unordered_map<int, std::pair<uint64_t, bool>> &known) {
    std::vector<Found> found;
    std::unordered_map<int, std::pair<uint64_t, bool>> now_known;
    rewinddir(dir);
    int own = dirfd(dir);
    while (dirent *d = readdir(dir)) {
        int fd = std::atoi(d->d_name);
        struct stat st {};
        if (d->d_name[0] == '.' || fd == own || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        auto old = known.find(fd);
        if (old != known.end() && old->second.first == st.st_ino && !old->second.second) {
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
    known.swap(now_known);
    return found;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

// The list of descriptors stays open, so that the watch holds the same
// descriptors all the time.
ConnectionWatch::ConnectionWatch(const WatchLimits &limits)
    : limits_(limits), fds_(opendir("/proc/self/fd")) {
    thread_ = std::thread([this] { run(); });
}

ConnectionWatch::~ConnectionWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (fds_ != nullptr) {
        closedir(fds_);
    }
}

ConnectionWatch::Entry &ConnectionWatch::entry(const mg_connection *conn) {
    const mg_request_info *ri = mg_get_request_info(conn);
    in_addr addr{};
    inet_pton(AF_INET, ri->remote_addr, &addr);
    auto [it, added] = entries_.try_emplace(peer_key(ntohl(addr.s_addr), ri->remote_port));
    if (added) {
        it->second.start = Clock::now();
    }
    return it->second;
}

void ConnectionWatch::watch_port(unsigned port) {
    std::lock_guard<std::mutex> lock(mutex_);
    limits_.listening_port = port;
}

void ConnectionWatch::begin(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    entry(conn).state = State::serving;
}

void ConnectionWatch::receiving(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry &e = entry(conn);
    e.state = State::receiving;
    e.reading_body = true;
}

void ConnectionWatch::received(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry &e = entry(conn);
    e.state = State::serving;
    e.reading_body = false;
}

void ConnectionWatch::end(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry &e = entry(conn);
    e.state = State::receiving;
    e.reading_body = false;
    e.kept_alive = true;
    e.measured = false;
    e.start = Clock::now();
}

void ConnectionWatch::close(const mg_connection *conn) {
    const mg_request_info *ri = mg_get_request_info(conn);
    in_addr addr{};
    inet_pton(AF_INET, ri->remote_addr, &addr);
    uint64_t key = peer_key(ntohl(addr.s_addr), ri->remote_port);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(key);
    closed_.insert(key);
}

Cut ConnectionWatch::cut(const mg_connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entry(conn).cut;
}

void ConnectionWatch::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    last_report_ = Clock::now();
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
        port = limits_.listening_port;
        closed_.clear();
    }
    if (port == 0 || fds_ == nullptr) {
        return;
    }
    std::vector<Found> found = find_connections(fds_, port, known_);
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_;
    for (const Found &f : found) {
        if (closed_.count(f.key) != 0) {
            continue;
        }
        auto [it, added] = entries_.try_emplace(f.key);
        Entry &e = it->second;
        if (added) {
            e.start = now;
        }
        if (e.fd != f.fd || e.inode != f.inode) {
            e.fd = f.fd;
            e.inode = f.inode;
            e.address = f.address;
            e.order = ++arrivals_;
        }
        e.seen = scans_;
        if (!e.measured) {
            e.measured = true;
            e.bytes_at_look = f.bytes;
            e.look = now;
        }
        e.bytes_now = f.bytes;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        // A socket that is gone; an entry without one is civetweb's until
        // its close callback.
        if (it->second.fd >= 0 && it->second.seen != scans_) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    judge(now);
}

// What one look at the connections found, for the cuts that weigh them
// against each other.
struct ConnectionWatch::Census {
    unsigned open = 0; // connections not cut, queued or served
    // Per client address: (order of arrival, key) of its open connections.
    std::unordered_map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> by_address;
    // (since when, key) of the connections idle before a request.
    std::vector<std::pair<Clock::time_point, uint64_t>> idle;
};

void ConnectionWatch::judge(Clock::time_point now) {
    Census census;
    for (auto &[key, e] : entries_) {
        if (e.fd < 0 || e.cut != Cut::none) {
            continue;
        }
        if (e.state == State::receiving) {
            if (past_deadline(e, now)) {
                shut(e, Cut::deadline);
                continue;
            }
            if (below_rate(e, now)) {
                shut(e, Cut::rate);
                continue;
            }
            if (idle(e, now)) {
                census.idle.push_back({e.start, key});
            }
        }
        ++census.open;
        census.by_address[e.address].push_back({e.order, key});
    }
    cut_over_cap(census);
    cut_idle(census);
    report_cuts(now);
}

bool ConnectionWatch::past_deadline(const Entry &e, Clock::time_point now) const {
    return now - e.start > std::chrono::milliseconds(limits_.deadline_ms);
}

bool ConnectionWatch::below_rate(const Entry &e, Clock::time_point now) const {
    const uint64_t got = e.bytes_now - e.bytes_at_look;
    return now - e.look >= kRateGrace &&
           static_cast<double>(got) < limits_.min_rate * seconds(now - e.look);
}

// Between requests, or before the first: a body that stalls is the
// deadline's and the rate's. A first request may have come whole before the
// first look, and wait in civetweb's queue for a worker: only a connection
// that has sent nothing at all is idle.
bool ConnectionWatch::idle(const Entry &e, Clock::time_point now) const {
    const bool silent = e.kept_alive ? e.bytes_now == e.bytes_at_look : e.bytes_now == 0;
    return silent && !e.reading_body && (e.kept_alive || now - e.start >= kIdleAfter);
}

void ConnectionWatch::cut_over_cap(Census &census) {
    for (auto &[address, keys] : census.by_address) {
        if (keys.size() <= limits_.per_address) {
            continue;
        }
        // The newest go first; a request already being served finishes.
        std::sort(keys.begin(), keys.end(), std::greater<>());
        size_t over = keys.size() - limits_.per_address;
        for (auto &[order, key] : keys) {
            Entry &e = entries_[key];
            if (over > 0 && e.state == State::receiving && e.cut == Cut::none) {
                shut(e, Cut::per_address);
                --over;
                --census.open;
            }
        }
    }
}

void ConnectionWatch::cut_idle(Census &census) {
    if (census.open < limits_.threads) {
        return;
    }
    // Every worker may be taken and new clients wait in civetweb's queue:
    // free some, the longest idle first.
    std::sort(census.idle.begin(), census.idle.end());
    const unsigned target = limits_.threads - std::max(1u, limits_.threads / kFreeShare);
    for (auto &[since, key] : census.idle) {
        Entry &e = entries_[key];
        if (census.open <= target) {
            break;
        }
        if (e.cut == Cut::none) {
            shut(e, Cut::idle);
            --census.open;
        }
    }
}

void ConnectionWatch::report_cuts(Clock::time_point now) {
    unsigned total = 0;
    for (unsigned n : cuts_) {
        total += n;
    }
    if (total == 0 || now - last_report_ < kReportEvery) {
        return;
    }
    static constexpr const char *kWhy[] = {
        "", "past the deadline (--deadline)", "below the minimum rate (--min-rate)",
        "over the per-address cap (--per-address)", "idle while every thread was taken"};
    std::string line = "cgi-host: dropped " + std::to_string(total) + " connection" +
                       (total == 1 ? "" : "s") + ":";
    const char *sep = " ";
    for (size_t i = 1; i < std::size(kWhy); ++i) {
        if (cuts_[i] > 0) {
            line += sep + std::to_string(cuts_[i]) + " " + kWhy[i];
            sep = ", ";
        }
        cuts_[i] = 0;
    }
    line += '\n';
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
    last_report_ = now;
}

void ConnectionWatch::shut(Entry &e, Cut why) {
    struct stat st {};
    // The descriptor is civetweb's: it may have been closed and reused
    // since the scan, and is then not this connection's.
    if (fstat(e.fd, &st) != 0 || st.st_ino != e.inode) {
        return;
    }
    e.cut = why;
    // A handler reading the body still answers, so only reading ends there.
    shutdown(e.fd, e.reading_body ? SHUT_RD : SHUT_RDWR);
    ++cuts_[static_cast<size_t>(why)];
}

} // namespace cgihost
