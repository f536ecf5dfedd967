// SPDX-License-Identifier: MIT
#include "request_log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "host_reply.h"
#include "log_text.h"

namespace cgihost {
namespace {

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

void note_request_start() {
    request_start = Clock::now();
    request_started = true;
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
