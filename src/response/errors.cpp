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
// checked below.
constexpr cgi_err_entry cgi_err[CGI_ERR_ROWS] = {
    {0, "SUCCESS"},
    {1, "data err"},
    {2, "parameter is null"},
    {3, "ip err"},
    {4, "mask err"},
    {5, "gw err"},
    {6, "ip gw err"},
    {7, "ip range err"},
    {8, "no memory"},
    {9, "mac err"},
    {10, "port err"},
    {11, "apply failed"},
    {12, "over range"},
    {13, "number err"},
    {14, "entry full"},
    {15, "password err"},
    {16, "over length limit"},
    {17, "dns err"},
    {18, "time err"},
    {19, "entry non exist"},
    {20, "server ip err"},
    {21, "email err"},
    {22, "entry exist"},
    {23, "ip over pool limit"},
    {24, "mtu err"},
    {25, "name exist"},
    {26, "port exist"},
    {27, "exist in black"},
    {28, "exist in white"},
    {29, "key err"},
    {30, "pin err"},
    {31, "psk err"},
    {32, "wep err"},
    {33, "wep key err"},
    {34, "bssid err"},
    {35, "charge expire"},
    {36, "user or password err"},
    {37, "pool err"},
    {38, "file non exist"},
    {39, "user err"},
    {40, "user err"},
    {41, "if bind err"},
    {42, "prohibit"},
    {43, "ugrp exist"},
    {44, "no permission"},
    {45, "file err"},
    {46, "old new passwd same"},
    {47, "old passwd err"},
    {48, "create session err"},
    {49, "session full"},
    {50, "token err"},
    {51, "too many users"},
    {52, "too many login times"},
    {53, "cgi not exist"},
    {54, "operate too often"},
    {55, "file too big"},
    {56, "progress already running."},
    {-1, ""},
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
