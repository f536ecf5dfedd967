// SPDX-License-Identifier: MIT
// What cgi-host and the launcher say to each other on the launcher's
// socket (a SOCK_SEQPACKET pair, the launcher's end as its descriptor 3).
//
// First the launcher's word once it has loaded the handlers: kLauncherReady,
// or a load fault (handler_loader.h) with the loader's text.
//
// Then one datagram per request: the fixed part below, then the path, the
// user name and the client address, each with its NUL; attached, the
// request's descriptors (the body file, the client end of the relay, a pipe
// that gets the child's wait status, and a file holding argv[1] for an
// upload). Closing the read end of the status pipe asks the process that
// forked the child to kill it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cgihost {

inline constexpr int kLauncherControlFd = 3;
// The launcher's first word once the handlers are loaded.
inline constexpr std::string_view kLauncherReady = "ready";

struct Wire {
    uint32_t path_length;
    uint32_t name_length;
    uint32_t ip_length;
    int32_t perm;
    int32_t check_type;
    uint32_t has_argv1;
};
static_assert(sizeof(Wire) == 24 && alignof(Wire) == 4, "the datagram layout both ends read");

enum Attached { kBody, kClient, kStatus, kArgv1, kMaxAttached };

// The longest path a request may have: the datagram must fit the socket.
inline constexpr size_t kMaxRequestPath = 16384;
// The longest user name and client address a request may carry.
inline constexpr size_t kMaxText = 255;
// Room for the longest request: path, name and address, each with its NUL.
inline constexpr size_t kMaxDatagram = sizeof(Wire) + kMaxRequestPath + 2 * kMaxText + 3;

// A request as the datagram gives it; the texts point into the datagram.
struct WireRequest {
    Wire wire;
    char *path;
    char *name;
    char *ip;
};

// The request's datagram in out (kMaxDatagram bytes); its size, or 0 when
// a text is longer than the datagram allows.
size_t encode_request(char *out, const Wire &wire, std::string_view path, std::string_view name,
                      std::string_view ip);

// Checks a datagram received whole with attached descriptors and reads
// it; false when it is not one that encode_request makes.
bool decode_request(char *datagram, size_t size, size_t attached, WireRequest &out);

// Takes one request datagram off the socket without waiting, its attached
// descriptors into fds (those beyond kMaxAttached are closed); whole is
// false when it was cut short. recvmsg's result.
ssize_t receive_request(int socket, char (&buffer)[kMaxDatagram + 1], int (&fds)[kMaxAttached],
                        size_t &attached, bool &whole);

// Sends a datagram with attached descriptors; false unless all went.
bool send_request(int socket, const char *datagram, size_t size, const int *fds, size_t attached);

} // namespace cgihost
