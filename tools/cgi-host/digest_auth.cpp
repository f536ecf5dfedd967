// SPDX-License-Identifier: MIT
#include "digest_auth.h"

#include <sys/random.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "header_text.h"
#include "host_reply.h"

namespace cgihost {
namespace {

// The nonces in use that are remembered; more, and the oldest is forgotten
// (its later use gets a stale challenge). Only a request that knows a
// password adds one.
constexpr size_t kMaxSeen = 4096;

// The nonce: when it was issued (milliseconds since the host started) and
// its number, 16 hexadecimal digits each, then the MD5 of the host's secret
// and these 32 digits, so that no one else can make one.
constexpr size_t kStampDigits = 32;
constexpr size_t kNonceSize = kStampDigits + 32;

// civetweb serves each request on one worker thread.
thread_local bool request_accepted = false;

struct Credentials {
    std::string username, realm, nonce, uri, response, qop, nc, cnonce, algorithm;
};

std::string md5_of(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        if (!text.empty()) {
            text += ':';
        }
        text += part;
    }
    char hex[33];
    mg_md5(hex, text.c_str(), nullptr);
    return hex;
}

bool parse_hex(std::string_view text, size_t digits, uint64_t &out) {
    if (text.size() != digits) {
        return false;
    }
    out = 0;
    for (char c : text) {
        c = ascii_lower(c);
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) {
            return false;
        }
        out = out << 4 | static_cast<uint64_t>(v);
    }
    return true;
}

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a guess was right.
bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(ascii_lower(a[i]) ^ ascii_lower(b[i]));
    }
    return diff == 0;
}

std::string *field(Credentials &c, std::string_view name) {
    struct Named {
        const char *name;
        std::string Credentials::*member;
    };
    static constexpr Named kFields[] = {
        {"username", &Credentials::username},
        {"realm", &Credentials::realm},
        {"nonce", &Credentials::nonce},
        {"uri", &Credentials::uri},
        {"response", &Credentials::response},
        {"qop", &Credentials::qop},
        {"nc", &Credentials::nc},
        {"cnonce", &Credentials::cnonce},
        {"algorithm", &Credentials::algorithm},
    };
    for (const Named &f : kFields) {
        if (iequals(name, f.name)) {
            return &(c.*f.member);
        }
    }
    return nullptr;
}

// 'Digest name=token, name="quoted \" string", ...'. Unknown parameters
// are skipped; a known one given twice, or given empty, fails the header.
bool parse_credentials(std::string_view text, Credentials &c) {
    if (text.size() < 7 || !iequals(text.substr(0, 6), "digest") || !is_space(text[6])) {
        return false;
    }
    text.remove_prefix(7);
    while (true) {
        while (!text.empty() && (is_space(text.front()) || text.front() == ',')) {
            text.remove_prefix(1);
        }
        if (text.empty()) {
            return true;
        }
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) {
            return false;
        }
        std::string_view name = trim(text.substr(0, eq));
        text.remove_prefix(eq + 1);
        text = trim(text);
        std::string value;
        if (!text.empty() && text.front() == '"') {
            std::optional<std::string> quoted = take_quoted(text);
            if (!quoted) {
                return false;
            }
            value = std::move(*quoted);
        } else {
            size_t end = text.find_first_of(", \t");
            value = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        }
        std::string *slot = field(c, name);
        if (slot != nullptr) {
            if (!slot->empty() || value.empty()) {
                return false;
            }
            *slot = std::move(value);
        }
    }
}

bool read_credentials(mg_connection *conn, Credentials &c) {
    const char *header = mg_get_header(conn, "Authorization");
    return header != nullptr && parse_credentials(header, c);
}

// The header's uri as civetweb reads a request target: the path decoded,
// the query string as it stands.
bool names_the_target(std::string_view uri, const mg_request_info *ri) {
    size_t question = uri.find('?');
    std::string_view path = uri.substr(0, question);
    std::string decoded(path.size() + 1, '\0');
    int n = mg_url_decode(path.data(), static_cast<int>(path.size()), decoded.data(),
                          static_cast<int>(decoded.size()), 0);
    if (n < 0 || ri->request_uri == nullptr) {
        return false;
    }
    decoded.resize(static_cast<size_t>(n));
    if (decoded != ri->request_uri) {
        return false;
    }
    if (question == std::string_view::npos) {
        return ri->query_string == nullptr;
    }
    return ri->query_string != nullptr && uri.substr(question + 1) == ri->query_string;
}

} // namespace

DigestAuth::DigestAuth(std::string realm, const std::vector<User> &users,
                       unsigned nonce_lifetime_ms)
    : realm_(std::move(realm)), start_(std::chrono::steady_clock::now()),
      lifetime_ms_(nonce_lifetime_ms) {
    for (const User &u : users) {
        ha1_[u.name] = u.ha1;
    }
    unsigned char random[16];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        std::fprintf(stderr, "cgi-host: no random bytes for the digest nonces\n");
        std::exit(1);
    }
    char hex[3];
    for (unsigned char b : random) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        secret_ += hex;
    }
}

uint64_t DigestAuth::now_ms() const {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start_).count());
}

std::string DigestAuth::nonce_mac(std::string_view stamp) const {
    return md5_of({secret_, stamp});
}

std::string DigestAuth::new_nonce() {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = issued_++;
    }
    char stamp[kStampDigits + 1];
    std::snprintf(stamp, sizeof stamp, "%016" PRIx64 "%016" PRIx64, now_ms(), number);
    return stamp + nonce_mac(stamp);
}

bool DigestAuth::count_is_new(uint64_t number, uint64_t issued_ms, uint32_t count, uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = seen_.find(number);
    if (found != seen_.end()) {
        if (count <= found->second.count) {
            return false;
        }
        found->second.count = count;
        return true;
    }
    if (number < forgotten_below_) {
        return false; // its counts are no longer known
    }
    // Numbers grow with time, so the oldest nonces come first.
    while (!seen_.empty() &&
           (now - seen_.begin()->second.issued_ms > lifetime_ms_ || seen_.size() >= kMaxSeen)) {
        forgotten_below_ = std::max(forgotten_below_, seen_.begin()->first + 1);
        seen_.erase(seen_.begin());
    }
    seen_.emplace(number, Seen{issued_ms, count});
    return true;
}

DigestAuth::Verdict DigestAuth::judge(mg_connection *conn) {
    const mg_request_info *ri = mg_get_request_info(conn);
    Credentials c;
    if (!read_credentials(conn, c) || c.realm != realm_ || !iequals(c.qop, "auth") ||
        (!c.algorithm.empty() && !iequals(c.algorithm, "MD5")) || c.cnonce.empty() ||
        !names_the_target(c.uri, ri)) {
        return Verdict::refused;
    }
    auto user = ha1_.find(c.username);
    uint64_t count = 0, issued_ms = 0, number = 0;
    std::string_view nonce = c.nonce;
    if (user == ha1_.end() || !parse_hex(c.nc, 8, count) || nonce.size() != kNonceSize ||
        !parse_hex(nonce.substr(0, 16), 16, issued_ms) ||
        !parse_hex(nonce.substr(16, 16), 16, number) ||
        !same_digest(nonce.substr(kStampDigits), nonce_mac(nonce.substr(0, kStampDigits)))) {
        return Verdict::refused;
    }
    std::string ha2 = md5_of({ri->request_method, c.uri});
    std::string expected = md5_of({user->second, c.nonce, c.nc, c.cnonce, c.qop, ha2});
    if (!same_digest(c.response, expected)) {
        return Verdict::refused;
    }
    uint64_t now = now_ms();
    if (now - issued_ms > lifetime_ms_ ||
        !count_is_new(number, issued_ms, static_cast<uint32_t>(count), now)) {
        return Verdict::stale;
    }
    return Verdict::accepted;
}

bool DigestAuth::check(mg_connection *conn) {
    if (request_accepted) {
        return true;
    }
    Verdict verdict = judge(conn);
    if (verdict == Verdict::accepted) {
        request_accepted = true;
        return true;
    }
    std::string challenge = "WWW-Authenticate: Digest realm=\"" + realm_ +
                            "\", qop=\"auth\", algorithm=MD5, nonce=\"" + new_nonce() + "\"";
    if (verdict == Verdict::stale) {
        challenge += ", stale=true";
    }
    challenge += "\r\n";
    send_reply(conn, 401, "log in first", challenge);
    return false;
}

int check_digest(mg_connection *conn, void *data) {
    return static_cast<DigestAuth *>(data)->check(conn) ? 1 : 0;
}

void begin_digest_request() {
    request_accepted = false;
}

std::string digest_user(mg_connection *conn) {
    Credentials c;
    return read_credentials(conn, c) ? c.username : std::string();
}

} // namespace cgihost
