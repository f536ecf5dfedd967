// SPDX-License-Identifier: MIT
// The module's entry: one call of main serves one request.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <cgiruntime/dispatch.h>
#include <cgiruntime/host_contract.h>

#include "decimal.h"
#include "response/replies.h"
#include "runtime/request.h"
#include "runtime/sigpipe_guard.h"

static_assert(sizeof(cgi_user) == 40 && offsetof(cgi_user, perm) == 32 &&
              offsetof(cgi_user, check_type) == 36);

extern "C" {
CGI_API cgi_user cgi_cur_user;
}

namespace cgi::runtime {

const char *cur_name = nullptr;

namespace {

constexpr size_t kNameStorage = cgi::contract::kMaxCgiName + 1;

void load_user() {
    std::memset(&cgi_cur_user, 0, sizeof cgi_cur_user);
    if (const char *perm = get_cgi_env("CUR_USER_PERM")) {
        cgi_cur_user.perm = cgi::read_int32(perm);
    }
    if (const char *check = get_cgi_env("CGI_CHECK_TYPE")) {
        cgi_cur_user.check_type = cgi::read_int32(check);
    }
    if (const char *name = get_cgi_env("CUR_USER_NAME")) {
        std::strncpy(cgi_cur_user.name, name, sizeof cgi_cur_user.name - 1);
    }
}

// Copies the CGI name of path into name, NUL-terminated.
void take_cgi_name(const char *path, char (&name)[kNameStorage]) {
    std::string_view taken = cgi::contract::cgi_name_of(path);
    std::memcpy(name, taken.data(), taken.size());
    name[taken.size()] = '\0';
}

uint32_t client_address() {
    const char *text = get_cgi_env("LOG_IP");
    in_addr addr{};
    if (text == nullptr || inet_aton(text, &addr) == 0) {
        return 0;
    }
    return addr.s_addr;
}

// What one request holds, released when main returns on every path. The
// guard comes first, so that it covers everything up to the last flush.
struct Request {
    SigpipeGuard sigpipe_guard;
    cgi_form form{};
    char name[kNameStorage]{};

    ~Request() {
        std::fflush(stdout);
        list_clear(&form);
        release_body();
        cur_name = nullptr;
    }
};

} // namespace
} // namespace cgi::runtime

using namespace cgi::runtime;

extern "C" {

CGI_API char *get_cgi_env(const char *name) {
    return name != nullptr ? std::getenv(name) : nullptr;
}

CGI_API void index_next_char(const char *text, char c, int32_t *index) {
    if (text == nullptr || index == nullptr || *index < 0) {
        return;
    }
    while (text[*index] != '\0' && text[*index] != c) {
        ++*index;
    }
}

} // extern "C"

// The host finds this with dlsym; it serves one request and always returns 0.
CGI_API int main(int, char **argv) {
    Request request;
    load_user();
    take_cgi_name(argv != nullptr && argv[0] != nullptr ? argv[0] : "", request.name);
    cur_name = request.name;

    read_cgi_input(&request.form, argv != nullptr && argv[0] != nullptr ? argv[1] : nullptr);
    request.form.log_ip = client_address();
    cgi::response::send_status_line();
    load_time_zone();

    if (IGD_CgiCall(request.name, &request.form, nullptr) == CGI_NOT_IMPLEMENTED) {
        cgi::response::send_not_implemented();
    }
    return 0;
}
