// SPDX-License-Identifier: MIT
// The request log: one line per request on standard output (client,
// method, path, status, bytes sent, duration), and civetweb's own messages
// on standard error.
#pragma once

#include <civetweb.h>

namespace cgihost {

// The request begins on this worker thread: its duration counts from here.
void note_request_start();

// civetweb's log_access callback: the request's line, written at once.
int log_access(const mg_connection *conn, const char *message);
// civetweb's log_message callback: its message on a line of its own.
int log_message(const mg_connection *conn, const char *message);

} // namespace cgihost
