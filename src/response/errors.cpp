// SPDX-License-Identifier: MIT
// The error table and the translations from platform error and action codes.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include <cgiruntime/response.h>

static_assert(offsetof(cgi_err_entry, err_no) == 0);
static_assert(offsetof(cgi_err_entry, err_msg) == 4);
static_assert(sizeof(cgi_err_entry) == 68);

extern "C" {

// Exported for the platform; the module never reads or writes it.
CGI_API uint32_t ACL_MODE_E;

// Readers index by error number, so row n holds number n throughout. Exported
// by its declaration in the header; constexpr so that the rows can be
// checked below. Each row names its number, so the check holds the header's
// enum to the table as well.
constexpr cgi_err_entry cgi_err[CGI_ERR_ROWS] = {
    {CGI_ERR_NONE, "SUCCESS"},
    {CGI_ERR_DATA, "data err"},
    {CGI_ERR_PARAMETER_NULL, "parameter is null"},
    {CGI_ERR_IP, "ip err"},
    {CGI_ERR_MASK, "mask err"},
    {CGI_ERR_GATEWAY, "gw err"},
    {CGI_ERR_IP_GATEWAY, "ip gw err"},
    {CGI_ERR_IP_RANGE, "ip range err"},
    {CGI_ERR_NO_MEMORY, "no memory"},
    {CGI_ERR_MAC, "mac err"},
    {CGI_ERR_PORT, "port err"},
    {CGI_ERR_APPLY_FAILED, "apply failed"},
    {CGI_ERR_OVER_RANGE, "over range"},
    {CGI_ERR_NUMBER, "number err"},
    {CGI_ERR_ENTRY_FULL, "entry full"},
    {CGI_ERR_PASSWORD, "password err"},
    {CGI_ERR_OVER_LENGTH, "over length limit"},
    {CGI_ERR_DNS, "dns err"},
    {CGI_ERR_TIME, "time err"},
    {CGI_ERR_ENTRY_NON_EXIST, "entry non exist"},
    {CGI_ERR_SERVER_IP, "server ip err"},
    {CGI_ERR_EMAIL, "email err"},
    {CGI_ERR_ENTRY_EXIST, "entry exist"},
    {CGI_ERR_IP_OVER_POOL, "ip over pool limit"},
    {CGI_ERR_MTU, "mtu err"},
    {CGI_ERR_NAME_EXIST, "name exist"},
    {CGI_ERR_PORT_EXIST, "port exist"},
    {CGI_ERR_IN_BLACK_LIST, "exist in black"},
    {CGI_ERR_IN_WHITE_LIST, "exist in white"},
    {CGI_ERR_KEY, "key err"},
    {CGI_ERR_PIN, "pin err"},
    {CGI_ERR_PSK, "psk err"},
    {CGI_ERR_WEP, "wep err"},
    {CGI_ERR_WEP_KEY, "wep key err"},
    {CGI_ERR_BSSID, "bssid err"},
    {CGI_ERR_CHARGE_EXPIRE, "charge expire"},
    {CGI_ERR_USER_OR_PASSWORD, "user or password err"},
    {CGI_ERR_POOL, "pool err"},
    {CGI_ERR_FILE_NON_EXIST, "file non exist"},
    {CGI_ERR_USER, "user err"},
    {CGI_ERR_USER_AGAIN, "user err"},
    {CGI_ERR_IF_BIND, "if bind err"},
    {CGI_ERR_PROHIBIT, "prohibit"},
    {CGI_ERR_USER_GROUP_EXIST, "ugrp exist"},
    {CGI_ERR_NO_PERMISSION, "no permission"},
    {CGI_ERR_FILE, "file err"},
    {CGI_ERR_PASSWORD_SAME, "old new passwd same"},
    {CGI_ERR_OLD_PASSWORD, "old passwd err"},
    {CGI_ERR_CREATE_SESSION, "create session err"},
    {CGI_ERR_SESSION_FULL, "session full"},
    {CGI_ERR_TOKEN, "token err"},
    {CGI_ERR_TOO_MANY_USERS, "too many users"},
    {CGI_ERR_TOO_MANY_LOGINS, "too many login times"},
    {CGI_ERR_CGI_NOT_EXIST, "cgi not exist"},
    {CGI_ERR_TOO_OFTEN, "operate too often"},
    {CGI_ERR_FILE_TOO_BIG, "file too big"},
    {CGI_ERR_IN_PROGRESS, "progress already running."},
    {CGI_ERR_END, ""},
};

} // extern "C"

namespace {

constexpr bool rows_hold_their_numbers() {
    for (int32_t n = 0; n < CGI_ERR_ROWS - 1; ++n) {
        if (cgi_err[n].err_no != n) {
            return false;
        }
    }
    return cgi_err[CGI_ERR_ROWS - 1].err_no == -1 && cgi_err[CGI_ERR_ROWS - 1].err_msg[0] == '\0';
}
static_assert(rows_hold_their_numbers());
// Every row but the last has its name in the enum.
static_assert(CGI_ERR_IN_PROGRESS == CGI_ERR_ROWS - 2);

struct CodeTranslation {
    int32_t platform;
    int32_t cgi;
};

constexpr CodeTranslation kPlatformErrors[] = {
    {-1, 1},   {300, 25}, {301, 22}, {302, 19}, {303, 1},  {304, 3},  {305, 4},
    {306, 17}, {307, 5},  {308, 9},  {309, 6},  {310, 3},  {311, 14}, {312, 37},
    {313, 13}, {314, 42}, {315, 35}, {316, 36}, {318, 43},
};

// Indexed by the web interface's action code; -1 where the platform has none.
constexpr int32_t kPlatformActions[] = {0, 1, 2, 3, -1, 52};

} // namespace

extern "C" {

CGI_API int32_t igd_err_2_cgi_err(int32_t code) {
    for (const CodeTranslation &row : kPlatformErrors) {
        if (row.platform == code) {
            return row.cgi;
        }
    }
    return code;
}

CGI_API int32_t cgi_action_2_igd_action(int32_t action) {
    // Unsigned, so that a negative code is just another code without a row.
    uint32_t index = static_cast<uint32_t>(action);
    return index < std::size(kPlatformActions) ? kPlatformActions[index] : -1;
}

} // extern "C"
