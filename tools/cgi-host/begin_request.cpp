// SPDX-License-Identifier: MIT
#include "begin_request.h"

#include "digest_auth.h"
#include "request_gate.h"
#include "request_log.h"
#include "server.h"

namespace cgihost {

int begin_request(mg_connection *conn) {
    note_request_start();
    begin_digest_request();
    const auto *host = static_cast<const HostContext *>(mg_get_request_info(conn)->user_data);
    return gate_request(host->gate, conn);
}

} // namespace cgihost
