// SPDX-License-Identifier: MIT
// What every request goes through first, before any handler.
#pragma once

#include <civetweb.h>

namespace cgihost {

// civetweb's begin_request callback: notes the start for the request log
// and a new request for digest authentication, then refuses what the gate
// refuses (non-zero: answered). The HostContext is civetweb's user data.
int begin_request(mg_connection *conn);

} // namespace cgihost
