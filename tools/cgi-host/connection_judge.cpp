// SPDX-License-Identifier: MIT
#include "connection_judge.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cgihost {
namespace {

// A request is measured against the minimum rate only after this long:
// its first packets, and a client's pause before it sends, are not judged.
constexpr std::chrono::seconds kRateGrace{5};
// A connection opened but silent this long counts as idle, like one that
// waits between requests.
constexpr std::chrono::seconds kIdleAfter{1};
// Under pressure idle connections are closed until this share of the
// workers is free again.
constexpr unsigned kFreeShare = 16;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

// What one look at the connections found, for the cuts that weigh them
// against each other.
struct ConnectionJudge::Census {
    unsigned open = 0; // connections not cut, queued or served
    // Per client address: (order of arrival, key) of its open connections.
    std::unordered_map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> by_address;
    // (since when, key) of the connections idle before a request.
    std::vector<std::pair<Clock::time_point, uint64_t>> idle;
};

void ConnectionJudge::judge(ConnectionTable::Entries &entries, Clock::time_point now) {
    using State = ConnectionTable::State;
    Census census;
    for (auto &[key, e] : entries) {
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
    cut_over_cap(entries, census);
    cut_idle(entries, census);
    report_.report(now);
}

bool ConnectionJudge::past_deadline(const Entry &e, Clock::time_point now) const {
    return now - e.start > std::chrono::milliseconds(limits_.deadline_ms);
}

bool ConnectionJudge::below_rate(const Entry &e, Clock::time_point now) const {
    const uint64_t got = e.bytes_now - e.bytes_at_look;
    return now - e.look >= kRateGrace &&
           static_cast<double>(got) < limits_.min_rate * seconds(now - e.look);
}

// Between requests, or before the first: a body that stalls is the
// deadline's and the rate's. A first request may have come whole before the
// first look, and wait in civetweb's queue for a worker: only a connection
// that has sent nothing at all is idle.
bool ConnectionJudge::idle(const Entry &e, Clock::time_point now) const {
    const bool silent = e.kept_alive ? e.bytes_now == e.bytes_at_look : e.bytes_now == 0;
    return silent && !e.reading_body && (e.kept_alive || now - e.start >= kIdleAfter);
}

void ConnectionJudge::cut_over_cap(ConnectionTable::Entries &entries, Census &census) {
    for (auto &[address, keys] : census.by_address) {
        if (keys.size() <= limits_.per_address) {
            continue;
        }
        // The newest go first; a request already being served finishes.
        std::sort(keys.begin(), keys.end(), std::greater<>());
        size_t over = keys.size() - limits_.per_address;
        for (auto &[order, key] : keys) {
            Entry &e = entries[key];
            if (over > 0 && e.state == ConnectionTable::State::receiving && e.cut == Cut::none) {
                shut(e, Cut::per_address);
                --over;
                --census.open;
            }
        }
    }
}

void ConnectionJudge::cut_idle(ConnectionTable::Entries &entries, Census &census) {
    if (census.open < limits_.threads) {
        return;
    }
    // Every worker may be taken and new clients wait in civetweb's queue:
    // free some, the longest idle first.
    std::sort(census.idle.begin(), census.idle.end());
    const unsigned target = limits_.threads - std::max(1u, limits_.threads / kFreeShare);
    for (auto &[since, key] : census.idle) {
        Entry &e = entries[key];
        if (census.open <= target) {
            break;
        }
        if (e.cut == Cut::none) {
            shut(e, Cut::idle);
            --census.open;
        }
    }
}

void ConnectionJudge::shut(Entry &e, Cut why) {
    struct stat st {};
    // The descriptor is civetweb's: it may have been closed and reused
    // since the scan, and is then not this connection's.
    if (fstat(e.fd, &st) != 0 || st.st_ino != e.inode) {
        return;
    }
    e.cut = why;
    // A handler reading the body still answers, so only reading ends there.
    shutdown(e.fd, e.reading_body ? SHUT_RD : SHUT_RDWR);
    report_.count(why);
}

} // namespace cgihost
