// SPDX-License-Identifier: MIT
#include "reply.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <cgiruntime/host_contract.h>

namespace demo {
namespace {

constexpr int kClientFd = CGI_CLIENT_FD;

void send(const char *bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(kClientFd, bytes, count);
        if (n <= 0) {
            return;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

} // namespace

void reply_begin() {
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    reply_add("{");
}

void reply_add(const char *format, ...) {
    if (cgi_len <= 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(p_cgi_buf, static_cast<size_t>(cgi_len), format, args);
    va_end(args);
    size_t added = std::strlen(p_cgi_buf);
    p_cgi_buf += added;
    cgi_len -= static_cast<int32_t>(added);
}

void reply_drop_comma() {
    if (p_cgi_buf > cgi_buf && p_cgi_buf[-1] == ',') {
        --p_cgi_buf;
        ++cgi_len;
    }
}

void reply_send() {
    reply_drop_comma();
    reply_add("}");
    send(html_mime_type_text, std::strlen(html_mime_type_text));
    send(cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf));
}

void reply_error(int err_no) {
    const char *message = err_no >= 0 && err_no < CGI_ERR_ROWS - 1 ? cgi_err[err_no].err_msg : "";
    reply_begin();
    reply_add(R"("err_no":"%d","err_msg":"%s",)", err_no, message);
    reply_send();
}

const char *json_text(const char *text) {
    static char out[4096];
    size_t o = 0;
    out[o++] = '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
         *p != '\0' && o + 8 < sizeof out; ++p) {
        if (*p == '"' || *p == '\\') {
            out[o++] = '\\';
            out[o++] = static_cast<char>(*p);
        } else if (*p < 0x20) {
            o += static_cast<size_t>(std::snprintf(out + o, sizeof out - o, "\\u%04x", *p));
        } else {
            out[o++] = static_cast<char>(*p);
        }
    }
    out[o++] = '"';
    out[o] = '\0';
    return out;
}

} // namespace demo
