// SPDX-License-Identifier: MIT
// How a handler builds its reply: members written at p_cgi_buf with the
// module's counters kept as its own printers keep them, then the header and
// the body sent on the client connection.
#pragma once

#include <cgiruntime/cgi.h>

namespace demo {

// Points the cursor at the start of cgi_buf, offers the whole buffer and
// opens the reply object.
void reply_begin();
// One member or other fragment at the cursor, cut to the room left.
void reply_add(const char *format, ...) CGI_PRINTF(1, 2);
// Takes back a comma that ends the text (after the last member of a list).
void reply_drop_comma();
// Drops the comma after the last member, closes the object and sends the
// header and the body.
void reply_send();
// {"err_no":"N","err_msg":"<cgi_err text>"}, sent at once.
void reply_error(int err_no);

// A JSON string of text with quotes, backslashes and control bytes escaped,
// in a buffer that the next call overwrites.
const char *json_text(const char *text);

} // namespace demo
