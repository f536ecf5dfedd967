// SPDX-License-Identifier: MIT
#include "host_reply.h"

#include <string>

namespace cgihost {
namespace {

// civetweb serves each request on one worker thread.
thread_local int reply_status = 0;

} // namespace

int send_reply(mg_connection *conn, int status, std::string_view message,
               std::string_view extra_headers) {
    const char *reason = mg_get_response_code_text(conn, status);
    if (reason == nullptr || *reason == '\0') {
        reason = "Error";
    }
    std::string body = "Error " + std::to_string(status) + ": " + reason + "\n";
    body += message;
    if (body.back() != '\n') {
        body += '\n';
    }
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    reply += extra_headers;
    reply += "Cache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n"
             "Content-Length: " +
             std::to_string(body.size()) +
             "\r\n"
             // Whatever is left of the request (a body not read, say) must
             // not be taken for the next one.
             "Connection: close\r\n\r\n";
    const mg_request_info *ri = mg_get_request_info(conn);
    if (ri == nullptr || ri->request_method == nullptr ||
        std::string_view(ri->request_method) != "HEAD") {
        reply += body;
    }
    mg_disable_connection_keep_alive(conn);
    mg_write(conn, reply.data(), reply.size());
    reply_status = status;
    return status;
}

int send_error_reply(mg_connection *conn, int status, const char *message) {
    // civetweb refuses a Content-Length it cannot read (negative, say) with
    // 411 before any handler runs; the request is malformed, not unsized.
    if (status == 411 && mg_get_header(conn, "Content-Length") != nullptr) {
        send_reply(conn, 400, "Content-Length is not a number\n");
        return 0;
    }
    send_reply(conn, status, message != nullptr ? message : "");
    return 0; // sent: civetweb adds nothing
}

int take_reply_status() {
    int status = reply_status;
    reply_status = 0;
    return status;
}

} // namespace cgihost
