// SPDX-License-Identifier: MIT
// What the request handlers of cgi-host share, and the handlers themselves.
#pragma once

#include <civetweb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "digest_auth.h"
#include "connection_watch.h"
#include "launcher.h"
#include "request_gate.h"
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

// /cgi-bin/NAME: the request through the module, in a child of the launcher.
int handle_cgi(mg_connection *conn, void *host);
// Every other path: refuses what resolves outside the document root, then
// lets civetweb serve the file.
int handle_static(mg_connection *conn, void *host);
// civetweb's begin_request callback: notes the start for the request log,
// then refuses what the gate refuses; host is civetweb's user data.
int begin_request(mg_connection *conn);

// The request log: civetweb's callbacks, one line per request on stdout.
int log_access(const mg_connection *conn, const char *message);
int log_message(const mg_connection *conn, const char *message);

} // namespace cgihost
