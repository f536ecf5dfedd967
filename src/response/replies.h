// SPDX-License-Identifier: MIT
// The replies the module sends on its own, on the client connection.
#pragma once

#include <cgiruntime/host_contract.h>

namespace cgi::response {

// The client connection, opened by the host for every request.
inline constexpr int kClientFd = CGI_CLIENT_FD;

void send_status_line();
// The header and {"err_no":"53","err_des":"not implemented","data":""}.
void send_not_implemented();
// The header and the bare number 44, in one write.
void send_no_permission();
// The header and {"err_no":"2","err_msg":"parameter is null"}.
void send_parameter_error();

} // namespace cgi::response
