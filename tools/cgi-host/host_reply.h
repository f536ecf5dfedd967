// SPDX-License-Identifier: MIT
// The replies cgi-host writes itself, as opposed to the module's and the
// files civetweb serves: its refusals, its errors and civetweb's, and the
// digest challenge. Each has the status line "HTTP/1.1 NNN Reason", whatever
// the request line held, and ends its connection.
#pragma once

#include <civetweb.h>

#include <string_view>

namespace cgihost {

// Writes the reply: the status line, extra_headers (whole lines, each ending
// in "\r\n"), then "Error NNN: Reason\n" and message as a plain-text body.
// Returns status, for civetweb's request handlers to return.
int send_reply(mg_connection *conn, int status, std::string_view message,
               std::string_view extra_headers = {});

// civetweb's http_error callback: every error reply, civetweb's own and
// those of mg_send_http_error, goes out through send_reply.
int send_error_reply(mg_connection *conn, int status, const char *message);

// The status of the reply send_reply wrote for this thread's request, or 0;
// it is forgotten once read. civetweb's request log knows no status for a
// reply written from an authorization handler.
int take_reply_status();

} // namespace cgihost
