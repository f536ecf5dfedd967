// SPDX-License-Identifier: MIT
// What the request handlers of cgi-host share, and the handlers themselves:
// the pages (static_files.h), the request log (request_log.h), the first
// look at every request (begin_request.h) and /cgi-bin/ (below).
#pragma once

#include <civetweb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "begin_request.h"
#include "connection_watch.h"
#include "digest_auth.h"
#include "launcher.h"
#include "request_gate.h"
#include "request_log.h"
#include "static_files.h"
#include "users.h"

namespace cgihost {

struct HostContext {
    const Launcher *launcher = nullptr;
    std::string root; // the document root, resolved
    uint64_t max_body = 0;
    unsigned cgi_timeout_ms = 0;
    GateSettings gate;
    std::unique_ptr<DigestAuth> digest; // with --users
    std::unordered_map<std::string, Identity> users;
    Identity identity; // everyone's, without --users
    int stop_fd = -1;  // readable once cgi-host is stopping
    ConnectionWatch *watch = nullptr;
    unsigned timeout_ms = 0;  // --timeout: the longest silence of a client
    uint64_t body_memory = 0; // request bodies held at once, in total
    mutable std::atomic<uint64_t> bodies_held{0};
};

// /cgi-bin/NAME: the request through the module, in a child of the launcher
// (cgi_request.cpp).
int handle_cgi(mg_connection *conn, void *host);

} // namespace cgihost
