// How the rule parsers read the form: only through get_form_value, so a
// value that is missing, empty or refused for its characters is absent, and
// numbers the way atoi reads them.
#pragma once

#include <cstdint>

#include <cgiruntime/form.h>

#include "decimal.h"

namespace cgi::rules {

// Range tests take the whole value, so that '4294967297' is no small id.
using cgi::read_decimal;

// The low 32 bits of the number, as atoi gives them.
inline int32_t read_int32(const char *text) {
    return low_int32(read_decimal(text));
}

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
