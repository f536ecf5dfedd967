// SPDX-License-Identifier: MIT
// The fixed header text and the module's own replies.
#include "response/replies.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include <cgiruntime/response.h>

namespace {

constexpr char kHeader[] = "Server: Boa/0.94\r\n"
                           "Date: Sat, 21 Dec 2013 12:00:00 GMT\r\n"
                           "Connection: close\r\n"
                           "Cache-Control: no-cache\r\n"
                           "Content-Type: text/plain; charset=UTF-8\r\n"
                           "\r\n";
static_assert(sizeof kHeader - 1 == 142);

constexpr std::string_view kStatusLine = "HTTP/1.1 200 OK\r\n";

// Replies are best effort: a write that fails (a client that went away)
// ends the reply, and the caller sends nothing more of it.
bool send(const char *bytes, size_t count) {
    return write(cgi::response::kClientFd, bytes, count) == static_cast<ssize_t>(count);
}

bool send_header() {
    return send(html_mime_type_text, std::strlen(html_mime_type_text));
}

} // namespace

extern "C" {
CGI_API const char *html_mime_type_text = kHeader;
}

namespace cgi::response {

void send_status_line() {
    send(kStatusLine.data(), kStatusLine.size());
}

void send_not_implemented() {
    bool header_sent = send_header();
    std::snprintf(cgi_buf, CGI_BUF_SIZE - 1, R"({"err_no":"%d","err_des":"%s","data":""})", 53,
                  "not implemented");
    if (header_sent) {
        send(cgi_buf, std::strlen(cgi_buf));
    }
}

void send_no_permission() {
    char reply[256];
    std::snprintf(reply, sizeof reply, "%s%d", html_mime_type_text, 44);
    send(reply, std::strlen(reply));
}

void send_parameter_error() {
    char body[128];
    std::snprintf(body, sizeof body, R"({"err_no":"%d","err_msg":"%s"})", 2, cgi_err[2].err_msg);
    if (send_header()) {
        send(body, std::strlen(body));
    }
}

} // namespace cgi::response
