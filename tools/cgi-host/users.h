// SPDX-License-Identifier: MIT
// The users file of digest authentication: who may log in, and the
// permission level and check type each user's requests run with.
//
// One user per line, fields separated by ':':
//
//     NAME:REALM:HA1:PERM:CHECK_TYPE
//
// HA1 is the digest hash MD5("NAME:REALM:PASSWORD") in hexadecimal, as in an
// htdigest file, so the file holds no password. Empty lines and lines that
// start with '#' are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cgihost {

struct User {
    std::string name;
    std::string ha1; // 32 lower-case hexadecimal digits
    int32_t perm = 0;
    int32_t check_type = 0;
};

struct UsersFile {
    std::vector<User> users;
    std::string error; // empty when the whole text was read
};

// The module keeps at most 31 bytes of CUR_USER_NAME: longer names would
// reach handlers cut, and two of them could come out the same.
inline constexpr size_t kMaxUserName = 31;

// Reads the file's text; every line's REALM must be realm.
UsersFile parse_users(std::string_view text, std::string_view realm);

} // namespace cgihost
