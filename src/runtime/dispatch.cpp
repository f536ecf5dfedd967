// SPDX-License-Identifier: MIT
// Finding the handler for a CGI name, the permission gate, and the call.
#include <cstring>

#include <cgiruntime/host.h>

#include "response/replies.h"
#include "runtime/request.h"

static_assert(offsetof(cgi_fun_entry, name) == 0);
static_assert(offsetof(cgi_fun_entry, handler) == sizeof(void *));
static_assert(offsetof(cgi_fun_entry, perm_mask) == 2 * sizeof(void *));

extern "C" {
CGI_API uint32_t cgi_perm_flag;
}

namespace {

// check_type 2 waives the gate; otherwise the user's perm (modulo 32)
// selects the bit of the matched row's mask that must be set.
int check_perm(char **) {
    if (cgi_cur_user.check_type == 2) {
        return 0;
    }
    uint32_t bit = static_cast<uint32_t>(cgi_cur_user.perm) & 31u;
    if ((cgi_perm_flag >> bit) & 1u) {
        return 0;
    }
    cgi::response::send_no_permission();
    return -1;
}

} // namespace

extern "C" {

CGI_API cgi_handler IGD_GetCgiHandler(const char *name) {
    cgi_perm_flag = 0;
    if (name == nullptr) {
        return nullptr;
    }
    for (const cgi_fun_entry *row = IGD_CGI_FUN_MAP; row->name != nullptr; ++row) {
        if (std::strcmp(row->name, name) == 0) {
            cgi_perm_flag = row->perm_mask;
            return row->handler;
        }
    }
    return nullptr;
}

CGI_API int32_t IGD_CgiCall(const char *name, cgi_form *form, void *) {
    cgi_handler handler = IGD_GetCgiHandler(name);
    if (handler == nullptr) {
        return CGI_NOT_IMPLEMENTED;
    }
    char *page = nullptr;
    if (check_perm(&page) != 0) {
        return -1;
    }
    cgi::runtime::report_func_stat(name);
    return handler(0, form, &page);
}

} // extern "C"
