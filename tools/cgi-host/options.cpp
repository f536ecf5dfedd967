// SPDX-License-Identifier: MIT
#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace cgihost {
namespace {

constexpr const char *kUsage = R"(usage: cgi-host [options]

Serves the web pages of a document root and runs every request for
/cgi-bin/NAME through the CGI runtime module, each in a child process of its
own, as the router's web server does. Prints the URL to open, then one line
per request on standard output: client, method, path, status, bytes sent and
duration. Stops on SIGINT or SIGTERM; SIGUSR1 asks the collector for its
summary table.

Serving:
  --listen ADDR:PORT    IPv4 address and port to listen on (default
                        127.0.0.1:8080; port 0 takes a free one, which the
                        URL line names)
  --root DIR            document root (default: a fresh working copy of the
                        bundled demo pages, removed at exit). Files are served
                        only from inside it; no file in it is ever run, and
                        directories are not listed. An upload to set_style.cgi
                        replaces its contents.
  --style-backup DIR    the backup directory of set_style.cgi (default: one
                        beside the working copy, removed at exit). The markers
                        that index.html must hold come from CGI_STYLE_MARK1 and
                        CGI_STYLE_MARK2 in the environment, when set.
  --threads N           connections served at once, each on a thread of its
                        own (default 512); while all are taken, connections
                        idle between requests are closed for new clients
  --per-address N       connections one client address may hold (default 64);
                        its newest connections beyond that are closed

Handlers:
  --handlers LIB.so     handler library that defines IGD_CGI_FUN_MAP (default:
                        the demonstration handlers, libcgihandlers.so beside
                        this program or in the library directory of its
                        installation). It is loaded once, before
                        the first request; each request runs in a fork of the
                        process that loaded it.

Who the user is:
  --users FILE          HTTP digest authentication for every page and request;
                        FILE has one line per user,
                          NAME:REALM:HA1:PERM:CHECK_TYPE
                        with HA1 = MD5("NAME:REALM:PASSWORD") in hexadecimal
                        (as htdigest writes it), and PERM and CHECK_TYPE the
                        CUR_USER_PERM and CGI_CHECK_TYPE of that user's
                        requests. '#' starts a comment line.
  --realm TEXT          the digest realm (default cgi-host)
  --nonce-lifetime SECONDS
                        how long a digest nonce is good for (default 300);
                        a later login gets a new one without a password prompt
  Without --users every request runs as one identity, and only a loopback
  address may be listened on:
  --user NAME           CUR_USER_NAME (default admin)
  --perm N              CUR_USER_PERM (default 0, which every demonstration
                        handler allows)
  --check-type N        CGI_CHECK_TYPE; 2 waives the permission gate (default 0)

Limits:
  --max-body SIZE       largest request body, in bytes or with a K or M suffix
                        (default 8M); a larger one is answered 413. A body
                        without Content-Length (chunked) is answered 411.
  --timeout SECONDS     a client that sends nothing for this long is dropped,
                        and a request whose body it cut short runs no handler
                        (default 30)
  --deadline SECONDS    a request whose headers and body have not all arrived
                        this long after it began is dropped, and runs no
                        handler (default: twice --timeout)
  --min-rate BYTES      a request still arriving after 5 seconds that has
                        sent less than BYTES a second since is dropped
                        (default 512)
  --body-memory SIZE    request bodies held at once, in total, in bytes or with
                        a K or M suffix (default 64M); a request whose body
                        would go over it is answered 503, unless it is the
                        only one
  --cgi-timeout SECONDS a request whose child has not finished by then is
                        ended and its connection closed (default 60)

Statistics:
  --no-collector        do not start the statistics collector
  --collector PROGRAM   the collector to start (default func-statd beside this
                        program, or on PATH); one already listening on
                        /tmp/func_stat is used as it is

  -h, --help            show this text
)";

template <typename T> T number(const char *flag, std::string_view text, T low, T high) {
    std::optional<T> value = cgitools::read_number(text, low, high);
    if (!value) {
        usage_error(std::string(flag) + " wants a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + std::string(text) + "'");
    }
    return *value;
}

// Whole or fractional seconds, as milliseconds.
unsigned milliseconds(const char *flag, std::string_view text) {
    char *end = nullptr;
    std::string copy(text);
    double seconds = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || !(seconds >= 0.001 && seconds <= 86400)) {
        usage_error(std::string(flag) + " wants seconds from 0.001 to 86400, not '" + copy + "'");
    }
    return static_cast<unsigned>(std::lround(seconds * 1000));
}

uint64_t size(const char *flag, std::string_view text) {
    uint64_t scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
        scale = 1024;
        text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
        scale = uint64_t{1024} * 1024;
        text.remove_suffix(1);
    }
    return number<uint64_t>(flag, text, 1, (uint64_t{1} << 40) / scale) * scale;
}

// Each flag with what it takes into o, in the order of the usage's groups.
std::vector<cgitools::Option> option_table(Options &o) {
    constexpr int32_t kIntMin = INT32_MIN, kIntMax = INT32_MAX;
    using cgitools::store;
    return {
        {"listen", true, store(o.listen)},
        {"root", true, store(o.root)},
        {"style-backup", true, store(o.style_backup)},
        {"threads", true,
         [&o](const char *v) { o.threads = number<unsigned>("--threads", v, 2, 1024); }},
        {"per-address", true,
         [&o](const char *v) { o.per_address = number<unsigned>("--per-address", v, 1, 65535); }},
        {"handlers", true, store(o.handlers)},
        {"users", true, store(o.users_file)},
        {"realm", true, store(o.realm)},
        {"nonce-lifetime", true,
         [&o](const char *v) { o.nonce_lifetime_ms = milliseconds("--nonce-lifetime", v); }},
        {"user", true, store(o.user)},
        {"perm", true,
         [&o](const char *v) { o.perm = number<int32_t>("--perm", v, kIntMin, kIntMax); }},
        {"check-type", true,
         [&o](const char *v) {
             o.check_type = number<int32_t>("--check-type", v, kIntMin, kIntMax);
         }},
        {"max-body", true, [&o](const char *v) { o.max_body = size("--max-body", v); }},
        {"timeout", true, [&o](const char *v) { o.timeout_ms = milliseconds("--timeout", v); }},
        {"deadline", true, [&o](const char *v) { o.deadline_ms = milliseconds("--deadline", v); }},
        {"min-rate", true,
         [&o](const char *v) { o.min_rate = number<unsigned>("--min-rate", v, 0, 1u << 30); }},
        {"body-memory", true, [&o](const char *v) { o.body_memory = size("--body-memory", v); }},
        {"cgi-timeout", true,
         [&o](const char *v) { o.cgi_timeout_ms = milliseconds("--cgi-timeout", v); }},
        {"no-collector", false, [&o](const char *) { o.collector = false; }},
        {"collector", true, store(o.collector_program)},
    };
}

// The realm is quoted in the digest challenge and is a field of the users
// file: it may hold neither quotes nor the file's separator.
void check_realm(const std::string &realm) {
    for (char ch : realm) {
        if (ch == ':' || ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) {
            usage_error("--realm may not hold ':', quotes, backslashes or control characters");
        }
    }
    if (realm.empty()) {
        usage_error("--realm may not be empty");
    }
}

} // namespace

void usage_error(const std::string &message) {
    cgitools::usage_error("cgi-host", message);
}

Options parse_options(int argc, char **argv) {
    Options o;
    const std::vector<cgitools::Option> table = option_table(o);
    int next = cgitools::read_options("cgi-host", argc, argv, table, kUsage);
    if (next < argc) {
        usage_error(std::string("unexpected argument: ") + argv[next]);
    }
    check_realm(o.realm);
    return o;
}

} // namespace cgihost
