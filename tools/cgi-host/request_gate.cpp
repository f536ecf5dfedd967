// SPDX-License-Identifier: MIT
#include "request_gate.h"

#include <string_view>

#include "header_text.h"
#include "host_reply.h"

namespace cgihost {
namespace {

// civetweb routes a path to the CGI handler by its prefix in any letter
// case; refusing here spares such a request the login challenge. The
// handler checks again, whatever spelling reached it.
bool is_cgi_path(std::string_view path) {
    return iequals(path.substr(0, 8), "/cgi-bin");
}

// NAME or NAME:PORT, NAME being the listening address or a name of the
// loopback address, which no other site can make a browser send.
bool names_this_server(const GateSettings &settings, std::string_view host) {
    std::string_view name = host;
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        if (host.substr(colon + 1) != std::to_string(settings.port.load())) {
            return false;
        }
    }
    return iequals(name, "localhost") || name == "127.0.0.1" || name == settings.address;
}

std::string_view header(mg_connection *conn, const char *name, bool &present) {
    const char *value = mg_get_header(conn, name);
    present = value != nullptr;
    return trim(value != nullptr ? value : "");
}

bool is_zero(std::string_view text) {
    return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

bool has_body(const mg_request_info *ri) {
    for (int i = 0; i < ri->num_headers; ++i) {
        std::string_view name = ri->http_headers[i].name;
        if (iequals(name, "transfer-encoding") ||
            (iequals(name, "content-length") && !is_zero(trim(ri->http_headers[i].value)))) {
            return true;
        }
    }
    return false;
}

// A browser names the page that made it send a request in Origin (every
// POST, and cross-origin fetches) and tells how that page relates to the
// target in Sec-Fetch-Site. Clients that are not browsers send neither.
bool sent_by_another_page(mg_connection *conn, std::string_view host, bool host_present) {
    bool present = false;
    std::string_view origin = header(conn, "Origin", present);
    if (present &&
        (!host_present || origin.substr(0, 7) != "http://" || !iequals(origin.substr(7), host))) {
        return true;
    }
    std::string_view site = header(conn, "Sec-Fetch-Site", present);
    return present && !iequals(site, "same-origin") && !iequals(site, "none");
}

} // namespace

int gate_cgi_request(mg_connection *conn) {
    bool host_present = false;
    std::string_view host = header(conn, "Host", host_present);
    if (sent_by_another_page(conn, host, host_present)) {
        return send_reply(conn, 403, "a page of another origin may not send CGI requests");
    }
    return 0;
}

int gate_request(const GateSettings &settings, mg_connection *conn) {
    const mg_request_info *ri = mg_get_request_info(conn);
    // civetweb drops the headers after its last slot without a word; one of
    // them could be the Transfer-Encoding that makes the framing ambiguous.
    if (ri->num_headers >= MG_MAX_HEADERS) {
        return send_reply(conn, 431, "too many header lines");
    }
    bool host_present = false;
    std::string_view host = header(conn, "Host", host_present);
    if (settings.own_names_only && host_present && !names_this_server(settings, host)) {
        return send_reply(conn, 421, "this server does not serve that Host");
    }
    std::string_view method = ri->request_method != nullptr ? ri->request_method : "";
    if ((method == "GET" || method == "HEAD") && has_body(ri)) {
        return send_reply(conn, 400, "a GET or HEAD request has no body");
    }
    if (ri->local_uri != nullptr && is_cgi_path(ri->local_uri)) {
        return gate_cgi_request(conn);
    }
    return 0;
}

} // namespace cgihost
