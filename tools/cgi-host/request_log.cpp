// SPDX-License-Identifier: MIT
#include "request_log.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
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
    status = 0;
    bytes = 0;
    const std::string_view version = ri->http_version != nullptr ? ri->http_version : "";
    constexpr std::string_view kBefore = " HTTP/", kAfter = "\" ";
    for (size_t at = message.find(kBefore); at != std::string_view::npos;
         at = message.find(kBefore, at + 1)) {
        std::string_view rest = message.substr(at + kBefore.size());
        if (!rest.starts_with(version) || !rest.substr(version.size()).starts_with(kAfter)) {
            continue;
        }
        rest.remove_prefix(version.size() + kAfter.size());
        const char *end = rest.data() + rest.size();
        auto [after_status, failed] = std::from_chars(rest.data(), end, status);
        if (failed == std::errc() && after_status != end && *after_status == ' ') {
            std::from_chars(after_status + 1, end, bytes);
        }
        return;
    }
}

// Appends the decimal digits of value.
template <typename Number> void append_number(std::string &line, Number value) {
    char digits[24];
    auto [end, failed] = std::to_chars(digits, digits + sizeof digits, value);
    (void)failed;
    line.append(digits, end);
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
    long long us = 0;
    if (request_started) {
        us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - request_start +
                                                                   std::chrono::nanoseconds(500))
                 .count();
        request_started = false;
    }
    // The worker's own, kept from line to line: no allocation per request.
    thread_local std::string line;
    line = ri->remote_addr;
    line += ' ';
    append_printable(line, ri->request_method != nullptr ? ri->request_method : "-");
    line += ' ';
    append_printable(line, ri->local_uri != nullptr ? ri->local_uri : "-");
    line += ' ';
    append_number(line, status);
    line += ' ';
    append_number(line, bytes);
    line += ' ';
    append_number(line, us / 1000);
    const auto thousandths = static_cast<int>(us % 1000);
    line += '.';
    line += static_cast<char>('0' + thousandths / 100);
    line += static_cast<char>('0' + thousandths / 10 % 10);
    line += static_cast<char>('0' + thousandths % 10);
    line += "ms\n";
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
