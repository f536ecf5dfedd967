// SPDX-License-Identifier: MIT
// The host side of the fuzz programs: the handler table the module resolves
// in the program, with one handler that reads values the way handlers do.
#include "host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <sanitizer/common_interface_defs.h>

#include <cgiruntime/cgi.h>

namespace cgifuzz {

const char kHandlerName[] = "fuzz.cgi";

namespace {

constexpr int kClientFd = 31;

int32_t read_values(int32_t, cgi_form *form, char **) {
    const char *name = get_form_value(form, "name");
    const char *raw = get_form_vip_value(form, "raw");
    int32_t n = 0;
    int has_n = get_form_long(form, "n", &n);
    uint32_t ip = 0;
    const char *ip_error = get_form_ipaddr(form, "ip", &ip);
    int32_t flags[8] = {};
    int multi = cgi_get_multi_value(form, "n", "p", 8, flags);

    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    int used = std::snprintf(
        cgi_buf, CGI_BUF_SIZE,
        "{\"name\":\"%s\",\"raw\":%zu,\"n\":%d,\"ip\":\"%s\",\"multi\":%d,\"on\":%d}",
        name != nullptr ? name : "", raw != nullptr ? std::strlen(raw) : 0, has_n == 0 ? n : -1,
        ip_error == nullptr ? print_ipad(ip) : ip_error, multi, get_form_bool(form, "on"));
    ssize_t ignored = write(kClientFd, html_mime_type_text, std::strlen(html_mime_type_text));
    ignored = write(kClientFd, cgi_buf,
                    used < CGI_BUF_SIZE ? static_cast<size_t>(used) : CGI_BUF_SIZE - 1);
    (void)ignored;
    return 0;
}

} // namespace

void start_up() {
    setenv("CGI_CONSOLE", "/dev/null", 1);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, kClientFd) < 0) {
        std::perror("/dev/null on descriptor 31");
        std::abort();
    }
    close(null_fd);
}

void expect(bool holds, const char *what) {
    if (!holds) {
        char line[256];
        std::snprintf(line, sizeof line, "broken promise: %s", what);
        __sanitizer_report_error_summary(line);
        std::abort();
    }
}

Text::Text(const uint8_t *bytes, size_t size)
    : text_(static_cast<char *>(std::malloc(size + 1))), size_(size) {
    if (!text_) {
        std::abort();
    }
    if (size != 0) {
        std::memcpy(text_.get(), bytes, size);
    }
    text_.get()[size] = '\0';
}

} // namespace cgifuzz

extern "C" {
cgi_fun_entry IGD_CGI_FUN_MAP[] = {
    {cgifuzz::kHandlerName, cgifuzz::read_values, 0xFFFFFFFFu},
    {nullptr, nullptr, 0},
};
}
