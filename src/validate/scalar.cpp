// SPDX-License-Identifier: MIT
// Checks and conversions of single form values: names, passwords, digit
// strings, booleans, ports and line ends.
#include <cstdint>
#include <cstring>
#include <string_view>

#include <cgiruntime/validate.h>

namespace {

// Characters a password may not hold, as bits counted from the space:
// space (0x20), double quote (0x22) and single quote (0x27).
constexpr unsigned char kPasswordFirstRefused = 0x20;
constexpr unsigned char kPasswordLastRefused = 0x27;
constexpr uint32_t kPasswordRefusedBits = 0x85;

constexpr std::string_view kTrueWords[] = {"1", "true"};

constexpr uint32_t kLowestPort = 1;
constexpr uint32_t kHighestPort = 65535;

bool refused_in_password(unsigned char c) {
    return c >= kPasswordFirstRefused && c <= kPasswordLastRefused &&
           ((kPasswordRefusedBits >> (c - kPasswordFirstRefused)) & 1u) != 0;
}

} // namespace

extern "C" {

CGI_API int cgi_NameCheck(const char *text) {
    return text != nullptr && std::strchr(text, ' ') == nullptr ? 1 : 0;
}

CGI_API int cgi_PassCheck(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (refused_in_password(static_cast<unsigned char>(*p))) {
            return 0;
        }
    }
    return 1;
}

CGI_API int cgi_IsDigitStr(const char *text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
    }
    return 1;
}

CGI_API int cgi_str2bool(const char *text) {
    if (text == nullptr) {
        return 2;
    }
    for (std::string_view word : kTrueWords) {
        if (word == text) {
            return 1;
        }
    }
    return 0;
}

CGI_API const char *cgi_bool2str(unsigned char flag) {
    return flag != 0 ? "1" : "0";
}

CGI_API int CheckPortRange(uint32_t port) {
    return port >= kLowestPort && port <= kHighestPort ? 0 : -1;
}

CGI_API int del_r_n_str(char *text) {
    if (text == nullptr) {
        return 0;
    }
    // Over the whole first length, so the text ends at its first line end.
    size_t length = std::strlen(text);
    for (size_t k = 0; k < length; ++k) {
        if (text[k] == '\r' || text[k] == '\n') {
            text[k] = '\0';
        }
    }
    return 0;
}

} // extern "C"
