// SPDX-License-Identifier: MIT
// HTTP digest authentication (MD5, qop "auth") of every request, with the
// users of the users file. A login header is good for one request only:
// its uri must be the request's own target, its nonce one that this host
// issued no longer than the nonce lifetime ago, and its nonce count higher
// than any seen before with that nonce. A header that is right but comes
// too late or a second time gets a fresh challenge marked stale, so that a
// browser logs in again without asking for the password.
#pragma once

#include <civetweb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "users.h"

namespace cgihost {

class DigestAuth {
  public:
    DigestAuth(std::string realm, const std::vector<User> &users, unsigned nonce_lifetime_ms);
    DigestAuth(const DigestAuth &) = delete;
    DigestAuth &operator=(const DigestAuth &) = delete;

    // True for a request that may go on; otherwise the 401 has been sent.
    bool check(mg_connection *conn);

  private:
    enum class Verdict { accepted, refused, stale };
    Verdict judge(mg_connection *conn);
    bool count_is_new(uint64_t number, uint64_t issued_ms, uint32_t count, uint64_t now_ms);
    std::string new_nonce();
    std::string nonce_mac(std::string_view stamp) const;
    uint64_t now_ms() const;

    std::string realm_;
    std::unordered_map<std::string, std::string> ha1_; // by user name
    std::string secret_;                               // per process, never shown
    std::chrono::steady_clock::time_point start_;
    uint64_t lifetime_ms_;

    struct Seen {
        uint64_t issued_ms;
        uint32_t count; // the highest nonce count accepted
    };
    std::mutex mutex_;
    uint64_t issued_ = 0;           // nonces issued so far; numbers them
    std::map<uint64_t, Seen> seen_; // by nonce number: the nonces in use
    uint64_t forgotten_below_ = 0;  // nonces numbered below left seen_ early
};

// civetweb's authorization handler; data is the DigestAuth.
int check_digest(mg_connection *conn, void *data);

// Called as each request begins. civetweb asks the authorization handler
// twice for a directory (for its index file too); the second time the
// nonce count has been seen, so the request's first answer stands.
void begin_digest_request();

// The user name of the request's Authorization header: the authenticated
// user once check has let the request through.
std::string digest_user(mg_connection *conn);

} // namespace cgihost
