// How the rule parsers read the form: only through get_form_value, so a
// value that is missing, empty or refused for its characters is absent, and
// numbers the way atoi reads them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <cgiruntime/form.h>

namespace cgi::rules {

// Leading white space and a sign, then digits up to the first other
// character; 0 when there are none. strtol rather than atoi, whose overflow
// is undefined; a number past the range of long reads as its nearest end.
// Range tests take this whole value, so that '4294967297' is no small id.
// *end, when asked for, is where reading stopped: text itself when no
// digits were read.
inline long read_decimal(const char *text, const char **end = nullptr) {
    char *stop = nullptr;
    long value = std::strtol(text, &stop, 10);
    if (end != nullptr) {
        *end = stop != nullptr ? stop : text;
    }
    return value;
}

// The low 32 bits of the number, as atoi gives them.
inline int32_t read_int32(const char *text) {
    return static_cast<int32_t>(read_decimal(text));
}

// The value of name read as a number, or absent_value when it is absent.
inline long form_decimal(cgi_form *form, const char *name, long absent_value) {
    const char *text = get_form_value(form, name);
    return text != nullptr ? read_decimal(text) : absent_value;
}

inline int32_t form_int32(cgi_form *form, const char *name, int32_t absent_value) {
    const char *text = get_form_value(form, name);
    return text != nullptr ? read_int32(text) : absent_value;
}

} // namespace cgi::rules
