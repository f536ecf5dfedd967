// SPDX-License-Identifier: MIT
// The handler table of the demonstration host: one row per CGI name.
#include "handlers.h"

namespace {
constexpr uint32_t kEveryone = 0xFFFFFFFFu;
constexpr uint32_t kAdminOnly = 1u << 0; // users whose perm is 0
} // namespace

extern "C" {
cgi_fun_entry IGD_CGI_FUN_MAP[] = {
    {"echo.cgi", demo::echo, kEveryone},
    {"whoami.cgi", demo::whoami, kEveryone},
    {"values.cgi", demo::values, kEveryone},
    {"admin_echo.cgi", demo::echo, kAdminOnly},
    {"rule_check.cgi", demo::rule_check, kEveryone},
    {"set_style.cgi", demo::set_style, kAdminOnly},
    {"sethosts.cgi", demo::sethosts, kAdminOnly},
    {nullptr, nullptr, 0},
};
}
