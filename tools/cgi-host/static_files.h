// SPDX-License-Identifier: MIT
// The pages of the document root, which civetweb serves once they pass.
#pragma once

#include <civetweb.h>

namespace cgihost {

// Every path but /cgi-bin/: refuses other methods than GET and HEAD, and
// what resolves outside the document root (with every link followed, for a
// directory also its index files); 0 then lets civetweb serve the file.
// host is the HostContext.
int handle_static(mg_connection *conn, void *host);

} // namespace cgihost
