// SPDX-License-Identifier: MIT
#include "connection_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace cgihost {

uint64_t ConnectionTable::key_of(const mg_connection *conn) {
    const mg_request_info *ri = mg_get_request_info(conn);
    in_addr addr{};
    inet_pton(AF_INET, ri->remote_addr, &addr);
    return peer_key(ntohl(addr.s_addr), ri->remote_port);
}

ConnectionTable::Entry &ConnectionTable::entry(const mg_connection *conn) {
    auto [it, added] = entries_.try_emplace(key_of(conn));
    if (added) {
        it->second.start = Clock::now();
    }
    return it->second;
}

void ConnectionTable::begin(const mg_connection *conn) {
    entry(conn).state = State::serving;
}

void ConnectionTable::receiving(const mg_connection *conn) {
    Entry &e = entry(conn);
    e.state = State::receiving;
    e.reading_body = true;
}

void ConnectionTable::received(const mg_connection *conn) {
    Entry &e = entry(conn);
    e.state = State::serving;
    e.reading_body = false;
}

void ConnectionTable::end(const mg_connection *conn) {
    Entry &e = entry(conn);
    e.state = State::receiving;
    e.reading_body = false;
    e.kept_alive = true;
    e.measured = false;
    e.start = Clock::now();
}

void ConnectionTable::close(uint64_t key) {
    entries_.erase(key);
    closed_.insert(key);
}

Cut ConnectionTable::cut(const mg_connection *conn) {
    return entry(conn).cut;
}

void ConnectionTable::record(const std::vector<Found> &found, Clock::time_point now) {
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
}

} // namespace cgihost
