// SPDX-License-Identifier: MIT
// The host side of the test programs: the handler table the module resolves
// in the program, with handlers that record what they were given.
#include "harness.h"

#include <cstring>

namespace cgitest {

std::vector<HandlerCall> handler_calls;
std::function<int32_t(cgi_form *, char **)> hook;

namespace {

int32_t record(const char *row, int32_t zero, cgi_form *form, char **page) {
    HandlerCall call;
    call.row = row;
    call.zero = zero;
    call.form = form;
    call.page = page;
    call.page_value = page != nullptr ? *page : nullptr;
    if (form != nullptr) {
        for (form_node *n = form->head; n != nullptr; n = n->next) {
            call.pairs.emplace_back(n->name, n->value);
        }
    }
    handler_calls.push_back(std::move(call));
    return 0;
}

int32_t record_handler(int32_t zero, cgi_form *form, char **page) {
    return record("record", zero, form, page);
}

int32_t first_handler(int32_t zero, cgi_form *form, char **page) {
    return record("first", zero, form, page);
}

int32_t second_handler(int32_t zero, cgi_form *form, char **page) {
    return record("second", zero, form, page);
}

int32_t hook_handler(int32_t zero, cgi_form *form, char **page) {
    record("hook", zero, form, page);
    return hook ? hook(form, page) : 0;
}

} // namespace

cgi_fun_entry *table_row(const char *name) {
    for (cgi_fun_entry *row = IGD_CGI_FUN_MAP; row->name != nullptr; ++row) {
        if (std::strcmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

} // namespace cgitest

extern "C" {
// Mutable, so that a test can set a row's mask.
cgi_fun_entry IGD_CGI_FUN_MAP[] = {
    {"record.cgi", cgitest::record_handler, 0xFFFFFFFFu},
    {"foo.cgi", cgitest::record_handler, 0xFFFFFFFFu},
    {"hook.cgi", cgitest::hook_handler, 0xFFFFFFFFu},
    {"masked.cgi", cgitest::record_handler, 0},
    {"dup.cgi", cgitest::first_handler, 1u << 3},
    {"dup.cgi", cgitest::second_handler, 0xFFFFFFFFu},
    {"sethosts.cgi", cgitest::hook_handler, 0xFFFFFFFFu},
    {"xsethosts.cgi", cgitest::hook_handler, 0xFFFFFFFFu},
    {"gethosts.cgi", cgitest::hook_handler, 0xFFFFFFFFu},
    {"other.cgi", cgitest::hook_handler, 0xFFFFFFFFu},
    {nullptr, nullptr, 0},
};
}
