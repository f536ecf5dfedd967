// SPDX-License-Identifier: MIT
// The error table and the translations of platform error and action codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace {

// Every message, in row order; each row n holds the number n.
constexpr const char *kMessages[CGI_ERR_ROWS - 1] = {
    "SUCCESS",
    "data err",
    "parameter is null",
    "ip err",
    "mask err",
    "gw err",
    "ip gw err",
    "ip range err",
    "no memory",
    "mac err",
    "port err",
    "apply failed",
    "over range",
    "number err",
    "entry full",
    "password err",
    "over length limit",
    "dns err",
    "time err",
    "entry non exist",
    "server ip err",
    "email err",
    "entry exist",
    "ip over pool limit",
    "mtu err",
    "name exist",
    "port exist",
    "exist in black",
    "exist in white",
    "key err",
    "pin err",
    "psk err",
    "wep err",
    "wep key err",
    "bssid err",
    "charge expire",
    "user or password err",
    "pool err",
    "file non exist",
    "user err",
    "user err",
    "if bind err",
    "prohibit",
    "ugrp exist",
    "no permission",
    "file err",
    "old new passwd same",
    "old passwd err",
    "create session err",
    "session full",
    "token err",
    "too many users",
    "too many login times",
    "cgi not exist",
    "operate too often",
    "file too big",
    "progress already running.",
};

TEST(ErrorTable, RowNHoldsNumberNAndItsMessageZeroPadded) {
    for (int n = 0; n < CGI_ERR_ROWS - 1; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(cgi_err[n].err_no, n);
        EXPECT_BYTES(cgi_err[n].err_msg, kMessages[n]);
        std::string expected(sizeof cgi_err[n].err_msg, '\0');
        expected.replace(0, std::strlen(kMessages[n]), kMessages[n]);
        EXPECT_BYTES(std::string(cgi_err[n].err_msg, sizeof cgi_err[n].err_msg), expected);
    }
}

TEST(ErrorTable, LastRowEndsTheTable) {
    const cgi_err_entry &end = cgi_err[CGI_ERR_ROWS - 1];
    EXPECT_EQ(end.err_no, -1);
    EXPECT_EQ(std::string(end.err_msg, sizeof end.err_msg), std::string(sizeof end.err_msg, '\0'));
}

TEST(ErrorTable, RowFortyHoldsFortyWithTheUserMessage) {
    EXPECT_EQ(cgi_err[40].err_no, 40);
    EXPECT_STREQ(cgi_err[40].err_msg, "user err");
}

struct Translation {
    int32_t in;
    int32_t out;
};

TEST(PlatformErrors, TranslateByTableAndPassOthersThrough) {
    constexpr Translation kCases[] = {
        {-1, 1},
        {300, 25},
        {301, 22},
        {302, 19},
        {303, 1},
        {304, 3},
        {305, 4},
        {306, 17},
        {307, 5},
        {308, 9},
        {309, 6},
        {310, 3},
        {311, 14},
        {312, 37},
        {313, 13},
        {314, 42},
        {315, 35},
        {316, 36},
        {318, 43},
        // No row: the code itself.
        {0, 0},
        {2, 2},
        {299, 299},
        {317, 317},
        {319, 319},
        {-2, -2},
        {INT32_MIN, INT32_MIN},
        {INT32_MAX, INT32_MAX},
    };
    for (const Translation &c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(igd_err_2_cgi_err(c.in), c.out);
    }
}

TEST(ActionCodes, TranslateByTableAndRefuseOthers) {
    constexpr Translation kCases[] = {
        {0, 0},  {1, 1},  {2, 2},   {3, 3},          {4, -1},
        {5, 52}, {6, -1}, {-1, -1}, {INT32_MIN, -1}, {INT32_MAX, -1},
    };
    for (const Translation &c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cgi_action_2_igd_action(c.in), c.out);
    }
}

TEST(AclModeWord, IsExportedAndZero) {
    EXPECT_EQ(ACL_MODE_E, 0u);
}

} // namespace
