// SPDX-License-Identifier: MIT
// What cgi-host refuses before any handler, authentication included, sees a
// request: more headers than civetweb keeps, a Host that names another
// server, a GET with a body, and a CGI request that a page of another origin
// made the browser send.
#pragma once

#include <civetweb.h>

#include <atomic>
#include <string>

namespace cgihost {

struct GateSettings {
    // Without --users any page the browser opens may reach the host, by
    // a name of its own that resolves to the loopback address (DNS
    // rebinding): only the host's own names are then served.
    bool own_names_only = false;
    std::string address;      // the listening address, dotted
    std::atomic<int> port{0}; // the listening port, once known
};

// 0 when the request may go on; otherwise the status of the refusal that has
// been sent.
int gate_request(const GateSettings &settings, mg_connection *conn);

// The part of the gate for CGI requests: 403 when a page of another origin
// made the browser send it, else 0. The CGI handler runs it on every request
// it gets, so that no spelling of the path routes one past it.
int gate_cgi_request(mg_connection *conn);

} // namespace cgihost
