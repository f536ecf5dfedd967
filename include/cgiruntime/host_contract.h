// SPDX-License-Identifier: MIT
/* What a host web server and the module agree on besides the exported
 * functions: where the client connection is, where the usage reports go and
 * how they are framed, which CGI name a request path gives, and how much of
 * a body on descriptor 0 the module reads for a name. C and C++ hosts
 * include it; the module is built from it too. */
#ifndef CGIRUNTIME_HOST_CONTRACT_H
#define CGIRUNTIME_HOST_CONTRACT_H

#include "api.h"

/* The client connection. Everything the module and its handlers send to the
 * client goes there with plain write() calls; standard output is not the
 * response channel. */
#define CGI_CLIENT_FD 31

/* The statistics collector's UNIX stream socket. Before a permitted handler
 * runs, the module connects, sends one report and closes; a collector that
 * is absent, slow or neither root's nor the module's user's gets nothing. */
#define CGI_COLLECTOR_PATH "/tmp/func_stat"

/* A report is the CGI name's length, the name, the body's length and the
 * body; each length is one cgi_report_length in the byte order of the
 * machine (the collector runs beside the module). A report cut short is
 * never whole: the lengths announce more bytes than arrive. */
typedef uint32_t cgi_report_length;

/* The CGI name of a request path is its last non-empty '/'-separated
 * component, cut to this many bytes. */
#define CGI_MAX_NAME 63

/* A body on descriptor 0 is taken in one read of at most the name's limit:
 * CGI_HOST_LIST_LIMIT when the name contains one of the host list names
 * (hosts lists are posted whole and may be much larger), CGI_BODY_LIMIT
 * otherwise. A body in argv[1] has no limit. */
#define CGI_BODY_LIMIT 16384
#define CGI_HOST_LIST_LIMIT 262144
#define CGI_HOST_LIST_GET "gethosts.cgi"
#define CGI_HOST_LIST_SET "sethosts.cgi"

#ifdef __cplusplus
#define CGI_CONTRACT_FUNCTION constexpr inline
#else
#define CGI_CONTRACT_FUNCTION static inline
#endif

/* The two rules for C hosts: the CGI name of the length bytes at path, as
 * its offset in path, with *name_length set to its length; and the body
 * limit of the name_length bytes at name. */
CGI_CONTRACT_FUNCTION size_t cgi_name_in(const char *path, size_t length, size_t *name_length) {
    size_t end = length;
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') {
        --start;
    }
    *name_length = end - start < CGI_MAX_NAME ? end - start : CGI_MAX_NAME;
    return start;
}

CGI_CONTRACT_FUNCTION int cgi_name_holds(const char *name, size_t name_length, const char *part) {
    size_t part_length = 0;
    while (part[part_length] != '\0') {
        ++part_length;
    }
    for (size_t at = 0; at + part_length <= name_length; ++at) {
        size_t i = 0;
        while (i < part_length && name[at + i] == part[i]) {
            ++i;
        }
        if (i == part_length) {
            return 1;
        }
    }
    return 0;
}

CGI_CONTRACT_FUNCTION size_t cgi_body_limit_of(const char *name, size_t name_length) {
    return cgi_name_holds(name, name_length, CGI_HOST_LIST_GET) ||
                   cgi_name_holds(name, name_length, CGI_HOST_LIST_SET)
               ? CGI_HOST_LIST_LIMIT
               : CGI_BODY_LIMIT;
}

#ifdef __cplusplus
#include <string_view>

/* The same rules on string views, as the module and the tools take them;
 * the checks below keep the two forms one rule. */
namespace cgi::contract {

inline constexpr int kClientFd = CGI_CLIENT_FD;
inline constexpr const char kCollectorPath[] = CGI_COLLECTOR_PATH;
inline constexpr size_t kMaxCgiName = CGI_MAX_NAME;
inline constexpr size_t kBodyLimit = CGI_BODY_LIMIT;
inline constexpr size_t kHostListLimit = CGI_HOST_LIST_LIMIT;

constexpr std::string_view cgi_name_of(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // No substr: its range check would throw, which the module cannot.
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    return {path.data(), path.size() < kMaxCgiName ? path.size() : kMaxCgiName};
}

constexpr size_t body_limit_for(std::string_view cgi_name) {
    bool host_list = cgi_name.find(CGI_HOST_LIST_GET) != std::string_view::npos ||
                     cgi_name.find(CGI_HOST_LIST_SET) != std::string_view::npos;
    return host_list ? kHostListLimit : kBodyLimit;
}

namespace detail {

constexpr bool same_name(std::string_view path) {
    size_t length = 0;
    size_t start = cgi_name_in(path.data(), path.size(), &length);
    std::string_view name = cgi_name_of(path);
    return name.data() == path.data() + start && name.size() == length;
}

constexpr bool same_limit(std::string_view name) {
    return body_limit_for(name) == cgi_body_limit_of(name.data(), name.size());
}

// A name longer than CGI_MAX_NAME, to be cut.
inline constexpr std::string_view kLongPath =
    "/b/0123456789012345678901234567890123456789012345678901234567890123456789.cgi";
static_assert(same_name("") && same_name("/") && same_name("a.cgi") && same_name("/x/a.cgi//") &&
              same_name("//") && same_name(kLongPath));
static_assert(same_limit("") && same_limit("sethosts.cgi") && same_limit("xgethosts.cgix") &&
              same_limit("sethosts.cg") && same_limit("gethosts") && same_limit("echo.cgi"));
static_assert(body_limit_for("sethosts.cgi") == CGI_HOST_LIST_LIMIT &&
              body_limit_for("sethosts.cg") == CGI_BODY_LIMIT);

} // namespace detail
} // namespace cgi::contract
#endif

#endif
