// SPDX-License-Identifier: MIT
// The one way the module adds text to the response buffer. Every printer
// writes through these three steps; they keep cgi_len, copy_len and
// snprintf_len, and never touch a byte outside cgi_buf whatever the cursor
// and cgi_len say.
#pragma once

#include <cgiruntime/response.h>

namespace cgi::response {

// Formats one fragment at *cursor, cut to the room left (at most 12287
// characters), and moves the cursor onto the new terminator.
void append(char **cursor, const char *format, ...) CGI_PRINTF(2, 3);

// Adds '{' when at least two bytes are left.
void open_brace(char **cursor);

// Steps back onto a comma that ends the text, without giving the byte back
// to cgi_len; the next fragment overwrites it.
void drop_trailing_comma(char **cursor);

} // namespace cgi::response
