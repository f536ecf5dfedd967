// SPDX-License-Identifier: MIT
#include "launcher_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cgihost {

size_t encode_request(char *out, const Wire &wire, std::string_view path, std::string_view name,
                      std::string_view ip) {
    if (path.size() > kMaxRequestPath || name.size() > kMaxText || ip.size() > kMaxText) {
        return 0;
    }
    std::memcpy(out, &wire, sizeof wire);
    size_t at = sizeof wire;
    for (std::string_view text : {path, name, ip}) {
        std::memcpy(out + at, text.data(), text.size());
        at += text.size();
        out[at++] = '\0';
    }
    return at;
}

bool decode_request(char *datagram, size_t size, size_t attached, WireRequest &out) {
    Wire &wire = out.wire;
    if (size < sizeof wire) {
        return false;
    }
    std::memcpy(&wire, datagram, sizeof wire);
    if (attached != (wire.has_argv1 != 0 ? 4u : 3u) || wire.path_length > kMaxRequestPath ||
        wire.name_length > kMaxText || wire.ip_length > kMaxText ||
        sizeof wire + wire.path_length + wire.name_length + wire.ip_length + 3 != size) {
        return false;
    }
    out.path = datagram + sizeof wire;
    out.name = out.path + wire.path_length + 1;
    out.ip = out.name + wire.name_length + 1;
    return out.path[wire.path_length] == '\0' && out.name[wire.name_length] == '\0' &&
           out.ip[wire.ip_length] == '\0';
}

ssize_t receive_request(int socket, char (&buffer)[kMaxDatagram + 1], int (&fds)[kMaxAttached],
                        size_t &attached, bool &whole) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxAttached)];
    iovec iov{buffer, kMaxDatagram};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    for (cmsghdr *c = n < 0 ? nullptr : CMSG_FIRSTHDR(&msg); c != nullptr;
         c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (attached < kMaxAttached) {
                    fds[attached++] = fd;
                } else {
                    close(fd);
                }
            }
        }
    }
    whole = (msg.msg_flags & MSG_TRUNC) == 0;
    return n;
}

bool send_request(int socket, const char *datagram, size_t size, const int *fds, size_t attached) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxAttached)] = {};
    iovec iov{const_cast<char *>(datagram), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * attached);
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * attached);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * attached);
    ssize_t sent;
    do {
        sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

} // namespace cgihost
