// SPDX-License-Identifier: MIT
// The document root, digest authentication and the request log.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host_reply.h"
#include "log_text.h"
#include "server.h"

namespace cgihost {
namespace {

// The files civetweb serves for a directory (its index_files option).
constexpr const char *kIndexFiles[] = {"index.html", "index.htm"};

bool inside(std::string_view path, std::string_view root) {
    return root == "/" || path == root ||
           (path.size() > root.size() && path.substr(0, root.size()) == root &&
            path[root.size()] == '/');
}

// False when path exists and, with every link followed, lies outside root.
bool resolves_inside(const std::string &path, std::string_view root, bool &directory) {
    char resolved[PATH_MAX];
    directory = false;
    if (realpath(path.c_str(), resolved) == nullptr) {
        return true; // nothing there: civetweb answers 404
    }
    struct stat st {};
    directory = stat(resolved, &st) == 0 && S_ISDIR(st.st_mode);
    return inside(resolved, root);
}

using Clock = std::chrono::steady_clock;
// Civetweb serves each request on one worker thread, from its start to its
// access log line.
thread_local Clock::time_point request_start;
thread_local bool request_started = false;

// Civetweb's access line reads '... "METHOD URI HTTP/V" STATUS BYTES ...':
// the status and the bytes sent, headers included, follow the request line.
void status_and_bytes(const mg_request_info *ri, std::string_view message, long &status,
                      long long &bytes) {
    std::string marker = " HTTP/";
    marker += ri->http_version != nullptr ? ri->http_version : "";
    marker += "\" ";
    status = 0;
    bytes = 0;
    size_t at = message.find(marker);
    if (at != std::string_view::npos) {
        std::string rest(message.substr(at + marker.size()));
        std::sscanf(rest.c_str(), "%ld %lld", &status, &bytes);
    }
}

} // namespace

int handle_static(mg_connection *conn, void *data) {
    const HostContext &host = *static_cast<const HostContext *>(data);
    const mg_request_info *ri = mg_get_request_info(conn);
    // The pages are only read. civetweb would answer the file-sharing
    // methods itself: PROPFIND with the names, sizes and dates of the files
    // that the refused directory listing hides, PUT and DELETE with a login
    // challenge of its own.
    std::string_view method = ri->request_method != nullptr ? ri->request_method : "";
    if (method != "GET" && method != "HEAD") {
        return send_reply(conn, 405, "The pages are only read.\n", "Allow: GET, HEAD\r\n");
    }
    std::string path = host.root + (ri->local_uri != nullptr ? ri->local_uri : "/");
    bool directory = false;
    bool ok = resolves_inside(path, host.root, directory);
    for (const char *index : kIndexFiles) {
        bool ignored;
        if (ok && directory) {
            ok = resolves_inside(path + "/" + index, host.root, ignored);
        }
    }
    if (!ok) {
        mg_send_http_error(conn, 404, "Not found\n");
        return 404;
    }
    return 0; // civetweb serves it
}

int begin_request(mg_connection *conn) {
    request_start = Clock::now();
    request_started = true;
    begin_digest_request();
    const auto *host = static_cast<const HostContext *>(mg_get_request_info(conn)->user_data);
    return gate_request(host->gate, conn);
}

int log_access(const mg_connection *conn, const char *message) {
    const mg_request_info *ri = mg_get_request_info(conn);
    long status = 0;
    long long bytes = 0;
    status_and_bytes(ri, message, status, bytes);
    int replied = take_reply_status();
    if (status <= 0 && replied != 0) {
        status = replied;
    }
    double ms = 0;
    if (request_started) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - request_start).count();
        request_started = false;
    }
    std::string line = ri->remote_addr;
    line += ' ';
    append_printable(line, ri->request_method != nullptr ? ri->request_method : "-");
    line += ' ';
    append_printable(line, ri->local_uri != nullptr ? ri->local_uri : "-");
    char tail[96];
    std::snprintf(tail, sizeof tail, " %ld %lld %.3fms\n", status, bytes, ms);
    line += tail;
    // One write per line, so that lines of parallel requests never interleave.
    ssize_t ignored = write(1, line.data(), line.size());
    (void)ignored;
    return 1;
}

int log_message(const mg_connection *, const char *message) {
    std::string_view text = message;
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    // It may quote the request: a line of its own, whatever the client sent.
    std::string line = "cgi-host: civetweb: ";
    append_message(line, text);
    line += '\n';
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
    return 1;
}

} // namespace cgihost
