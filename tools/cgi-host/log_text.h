// SPDX-License-Identifier: MIT
// Client-chosen texts (a request path, a CGI name) in a log line: printable
// bytes as they are, every other byte and the backslash as \xNN, so that
// such a text can neither forge nor break a line.
#pragma once

#include <string>
#include <string_view>

namespace cgihost {

void append_printable(std::string &out, std::string_view text);

// A free-text message that may hold such texts (one of the HTTP server's):
// each word as append_printable writes it, the spaces between them kept.
void append_message(std::string &out, std::string_view text);

} // namespace cgihost
