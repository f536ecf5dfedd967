// SPDX-License-Identifier: MIT
// How the rule parsers read the form: only through get_form_value, so a
// value that is missing, empty or refused for its characters is absent, and
// numbers the way atoi reads them.
#pragma once

#include <cstdint>

#include <cgiruntime/form.h>

#include "decimal.h"

namespace cgi::rules {

// Range tests take the whole 64-bit value, so that '4294967297' is no small
// id; fields keep its low bits.
using cgi::read_decimal;
using cgi::read_int32;

// The value of name read as a number, or absent_value when it is absent.
inline int64_t form_decimal(cgi_form *form, const char *name, int64_t absent_value) {
    const char *text = get_form_value(form, name);
    return text != nullptr ? read_decimal(text) : absent_value;
}

inline int32_t form_int32(cgi_form *form, const char *name, int32_t absent_value) {
    const char *text = get_form_value(form, name);
    return text != nullptr ? read_int32(text) : absent_value;
}

} // namespace cgi::rules
