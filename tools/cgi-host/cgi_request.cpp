// SPDX-License-Identifier: MIT
// One CGI request: check the framing, read the body whole into the file the
// child gets as descriptor 0, hand the request to the launcher and relay
// what the child writes on descriptor 31 to the client byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <cgiruntime/host_contract.h>

#include "descriptor.h"
#include "framing.h"
#include "launcher_wire.h"
#include "log_text.h"
#include "multipart.h"
#include "server.h"
#include "write_all.h"

namespace cgihost {
namespace {

constexpr size_t kRelayChunk = 65536;
constexpr std::chrono::milliseconds kQuietWindow{10};

using cgitools::Fd;

int refuse(mg_connection *conn, int status, const char *reason) {
    mg_send_http_error(conn, status, "%s\n", reason);
    return status;
}

// The body's bytes are taken in pieces of this size, on the worker's stack.
constexpr size_t kBodyChunk = 4096;

enum class BodyRead { whole, closed, silent, unwritable };

// Copies the body as it arrives into fd, leaving its offset at the start
// for the child. The file grows with what arrives,
// not with what Content-Length promises, so that clients announcing large
// bodies and stalling cost little memory; closed and silent tell a client
// that went away before the end from one that stopped sending for
// --timeout.
BodyRead read_body(mg_connection *conn, uint64_t length, int fd, unsigned timeout_ms) {
    using namespace std::chrono;
    char chunk[kBodyChunk];
    uint64_t got = 0;
    while (got < length) {
        size_t want = std::min<uint64_t>(length - got, sizeof chunk);
        const auto start = steady_clock::now();
        int n = mg_read(conn, chunk, want);
        if (n <= 0) {
            // civetweb gives up on a silent client after --timeout and on a
            // closed one at once; the time taken tells them apart.
            bool waited = steady_clock::now() - start >= milliseconds(timeout_ms * 9 / 10);
            return waited ? BodyRead::silent : BodyRead::closed;
        }
        if (!pwrite_all(fd, chunk, static_cast<size_t>(n), got)) {
            return BodyRead::unwritable;
        }
        got += static_cast<uint64_t>(n);
    }
    return BodyRead::whole;
}

// The multipart split of the body in fd, read through a mapping that ends
// with the split: the body is not copied into this process.
std::optional<std::string> split_upload(int fd, uint64_t length, std::string_view boundary,
                                        FieldCut &cut) {
    if (length == 0) {
        return split_multipart({}, boundary, &cut);
    }
    void *map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        return std::nullopt;
    }
    std::optional<std::string> argv1 =
        split_multipart({static_cast<const char *>(map), length}, boundary, &cut);
    munmap(map, length);
    return argv1;
}

// A share of --body-memory for one request's body, given back at the end
// of the request. The first body is always taken, however large.
class BodyHold {
  public:
    BodyHold(const HostContext &host, uint64_t length) : host_(host), length_(length) {
        uint64_t held = host.bodies_held.load();
        do {
            if (held != 0 && held + length > host.body_memory) {
                length_ = 0;
                ok_ = false;
                return;
            }
        } while (!host.bodies_held.compare_exchange_weak(held, held + length));
    }
    ~BodyHold() { host_.bodies_held -= length_; }
    BodyHold(const BodyHold &) = delete;
    BodyHold &operator=(const BodyHold &) = delete;
    bool ok() const { return ok_; }

  private:
    const HostContext &host_;
    uint64_t length_;
    bool ok_ = true;
};

size_t body_limit_of(std::string_view path) {
    return cgi::contract::body_limit_for(cgi::contract::cgi_name_of(path));
}

enum class Shortened { body, fields };

// Says that the module gets only the first body_limit_of(path) bytes of the
// body, or of an upload's text fields URL-encoded, which have length bytes.
void report_cut(std::string_view path, Shortened what, uint64_t length) {
    size_t limit = body_limit_of(path);
    if (length <= limit) {
        return;
    }
    const bool fields = what == Shortened::fields;
    std::string line = "cgi-host: ";
    append_printable(line, path);
    line += fields ? ": the text fields have " : ": the body has ";
    line += std::to_string(length);
    line += fields ? " bytes URL-encoded; the module gets only the first "
                   : " bytes; the module reads only the first ";
    line += std::to_string(limit) + (fields ? " of them for " : " of it for ");
    append_printable(line, cgi::contract::cgi_name_of(path));
    line += '\n';
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

const Identity *identity_of(const HostContext &host, mg_connection *conn) {
    if (!host.digest) {
        return &host.identity;
    }
    auto found = host.users.find(digest_user(conn));
    return found != host.users.end() ? &found->second : nullptr;
}

// How the child's part of a request ended.
struct Relay {
    bool finished = false; // the launcher reported the child's end
    int wait_status = 0;
    uint64_t relayed = 0;       // bytes passed on to the client
    const char *lost = "";      // why the request was given up, when not finished
    bool launcher_gone = false; // the launcher died with the child's request
    char head[13] = {};         // the first bytes: "HTTP/1.1 200"
};

enum class Read { data, nothing_yet, closed };

// Passes on what the child has written so far: data when some went to the
// client, nothing_yet when none was waiting (a read that does not wait),
// closed when no more can come (the child's end is closed, or the client
// went away, which relay.lost then says).
Read read_more(int fd, mg_connection *conn, Relay &relay, char *chunk, bool wait = true) {
    ssize_t n = recv(fd, chunk, kRelayChunk, wait ? 0 : MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Read::nothing_yet;
    }
    if (n <= 0) {
        return Read::closed;
    }
    if (relay.relayed < sizeof relay.head - 1) {
        size_t keep =
            std::min<size_t>(static_cast<size_t>(n), sizeof relay.head - 1 - relay.relayed);
        std::memcpy(relay.head + relay.relayed, chunk, keep);
    }
    if (mg_write(conn, chunk, static_cast<size_t>(n)) != n) {
        relay.lost = "the client went away";
        return Read::closed;
    }
    relay.relayed += static_cast<uint64_t>(n);
    return Read::data;
}

// Most handlers write their reply and end within a millisecond. For the
// first kQuietWindow the relay therefore waits for the child's end alone:
// the reply is then whole in the socket and leaves in one piece, after one
// wake-up instead of one per write. A child still running after that (one
// that writes more than the socket holds, or writes and works on) has its
// output passed on as it comes.
Relay relay_reply(const HostContext &host, mg_connection *conn, int from_child, int status) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto deadline = start + milliseconds(host.cgi_timeout_ms);
    const auto quiet_until = std::min(deadline, start + kQuietWindow);
    // The worker's own, reused from request to request (not on its stack,
    // which civetweb keeps small, nor in its static TLS block, which glibc
    // carves from that stack).
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) {
        buffer.reset(new char[kRelayChunk]);
    }
    char *chunk = buffer.get();
    Relay relay;
    bool open = true;
    while (true) {
        const auto now = steady_clock::now();
        if (now >= deadline) {
            relay.lost = "the handler took longer than --cgi-timeout";
            return relay;
        }
        const bool quiet = now < quiet_until;
        const auto wait = ceil<milliseconds>((quiet ? quiet_until : deadline) - now);
        pollfd fds[3] = {{status, POLLIN, 0}, {host.stop_fd, POLLIN, 0}, {from_child, POLLIN, 0}};
        int ready = poll(fds, open && !quiet ? 3 : 2, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            relay.lost = "poll failed";
            return relay;
        }
        if (ready <= 0) {
            continue;
        }
        if (open && !quiet && fds[2].revents != 0) {
            open = read_more(from_child, conn, relay, chunk) != Read::closed;
            if (*relay.lost != '\0') {
                return relay;
            }
        }
        if (fds[1].revents != 0) {
            relay.lost = "cgi-host is stopping";
            return relay;
        }
        if (fds[0].revents != 0) {
            ssize_t n = read(status, &relay.wait_status, sizeof relay.wait_status);
            if (n != sizeof relay.wait_status) {
                relay.lost = "the launcher is gone";
                relay.launcher_gone = true;
                return relay;
            }
            // The child has ended: what it wrote is all in the socket. Take
            // it without waiting on anything that inherited the descriptor.
            relay.finished = true;
            while (open && steady_clock::now() < deadline &&
                   read_more(from_child, conn, relay, chunk, false) == Read::data) {
            }
            return relay;
        }
    }
}

int status_of(const Relay &relay) {
    // "HTTP/1.x NNN"
    std::string_view head(relay.head);
    if (head.size() == 12 && head.substr(0, 5) == "HTTP/" && head[8] == ' ') {
        int code = 0;
        for (char c : head.substr(9, 3)) {
            if (c < '0' || c > '9') {
                return 200;
            }
            code = code * 10 + (c - '0');
        }
        return code;
    }
    return 200;
}

void report_child_end(const mg_request_info *ri, const Relay &relay) {
    std::string line = "cgi-host: ";
    append_printable(line, ri->local_uri != nullptr ? ri->local_uri : "");
    char tail[160];
    if (!relay.finished) {
        std::snprintf(tail, sizeof tail, ": given up: %s\n", relay.lost);
    } else if (WIFSIGNALED(relay.wait_status)) {
        std::snprintf(tail, sizeof tail, ": the child was killed by signal %d (%s)\n",
                      WTERMSIG(relay.wait_status), strsignal(WTERMSIG(relay.wait_status)));
    } else if (WIFEXITED(relay.wait_status) && WEXITSTATUS(relay.wait_status) != 0) {
        std::snprintf(tail, sizeof tail, ": the child exited with status %d\n",
                      WEXITSTATUS(relay.wait_status));
    } else {
        return;
    }
    line += tail;
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

// One request to /cgi-bin/ as it goes through the steps below.
struct CgiRequest {
    explicit CgiRequest(mg_connection *c) : conn(c), ri(mg_get_request_info(c)) {}
    mg_connection *conn;
    const mg_request_info *ri;
    std::string_view path;
    uint64_t length = 0; // of the body, as framed
    const Identity *identity = nullptr;
    Fd body;                          // the body, descriptor 0 of the child
    std::optional<std::string> argv1; // an upload's text fields
};

// The refusals that need no body: the method, the framing, the sizes and
// the user. 0 when the request may go on.
int refuse_early(const HostContext &host, CgiRequest &request) {
    mg_connection *conn = request.conn;
    const mg_request_info *ri = request.ri;
    std::string_view method = ri->request_method;
    if (method != "GET" && method != "POST") {
        return refuse(conn, 405, "CGI requests are GET or POST");
    }
    // civetweb holds at most this many; the headers are seen in place.
    constexpr int kMaxHeaders = static_cast<int>(std::size(mg_request_info{}.http_headers));
    std::array<Header, kMaxHeaders> headers;
    const auto count = static_cast<size_t>(std::clamp(ri->num_headers, 0, kMaxHeaders));
    for (size_t i = 0; i < count; ++i) {
        headers[i] = {ri->http_headers[i].name, ri->http_headers[i].value};
    }
    Framing framing = check_framing(std::span<const Header>(headers.data(), count));
    if (framing.status != 0) {
        return refuse(conn, framing.status, framing.reason);
    }
    if (framing.content_length > host.max_body) {
        return refuse(conn, 413, "the body is larger than this server takes (--max-body)");
    }
    request.length = framing.content_length;
    request.path = ri->local_uri;
    if (request.path.size() > kMaxRequestPath) {
        return refuse(conn, 414, "the path is too long");
    }
    request.identity = identity_of(host, conn);
    if (request.identity == nullptr) {
        return refuse(conn, 403, "unknown user");
    }
    return 0;
}

// An upload keeps its raw body on descriptor 0; argv[1] says where the
// file is. 0 unless the upload is malformed.
int split_fields(CgiRequest &request) {
    const char *type = mg_get_header(request.conn, "Content-Type");
    if (type == nullptr || !is_form_data(type)) {
        report_cut(request.path, Shortened::body, request.length);
        return 0;
    }
    std::optional<std::string> boundary = multipart_boundary(type);
    // Text fields that the module would take whole from argv[1] are cut as
    // a body on descriptor 0 is, so that their URL-encoded copies (which
    // may be three times the body) stay small.
    FieldCut cut{body_limit_of(request.path)};
    if (boundary) {
        request.argv1 = split_upload(request.body.get(), request.length, *boundary, cut);
    }
    if (!request.argv1) {
        return refuse(request.conn, 400, "the multipart/form-data body is malformed");
    }
    report_cut(request.path, Shortened::fields, cut.encoded);
    return 0;
}

// Reads the body whole into a file of its own and, for an upload, splits
// its text fields off into argv[1]. 0 when the body is there to run on.
int receive_body(const HostContext &host, CgiRequest &request) {
    mg_connection *conn = request.conn;
    // The body as a seekable file from its start: one read gets it whole,
    // and the installer can seek to an upload within it.
    request.body.reset(memfd_create("cgi-body", MFD_CLOEXEC));
    if (request.body.get() < 0) {
        return refuse(conn, 503, "out of descriptors");
    }
    host.watch->receiving(conn);
    BodyRead got = read_body(conn, request.length, request.body.get(), host.timeout_ms);
    host.watch->received(conn);
    // Nothing runs on a body that did not arrive whole.
    switch (host.watch->cut(conn)) {
    case Cut::none:
        break;
    case Cut::rate:
        return refuse(conn, 408, "the request arrived too slowly (--min-rate)");
    default:
        return refuse(conn, 408, "the request did not arrive in time (--deadline)");
    }
    switch (got) {
    case BodyRead::whole:
        break;
    case BodyRead::closed:
        return refuse(conn, 400, "the body did not arrive in full");
    case BodyRead::silent:
        return refuse(conn, 408, "the body did not arrive in time (--timeout)");
    case BodyRead::unwritable:
        return refuse(conn, 503, "no memory for the body");
    }
    return split_fields(request);
}

// The answer once the relay is over: the child's own status line, or a
// plain answer when nothing of the module's reached the client.
int answer(const CgiRequest &request, const Relay &relay) {
    report_child_end(request.ri, relay);
    if (relay.relayed != 0) {
        return status_of(relay);
    }
    // A launcher that died took the child with it: the service is back
    // once a new one runs.
    int status = relay.finished ? 502 : relay.launcher_gone ? 503 : 504;
    return refuse(request.conn, status,
                  relay.finished ? "the handler ended without answering" : relay.lost);
}

// Hands the request to the launcher and relays what its child writes.
int submit_and_relay(const HostContext &host, CgiRequest &request) {
    mg_connection *conn = request.conn;
    int pair[2], pipe_fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return refuse(conn, 503, "out of descriptors");
    }
    Fd from_child(pair[0]), child_end(pair[1]);
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return refuse(conn, 503, "out of descriptors");
    }
    Fd status(pipe_fds[0]), status_end(pipe_fds[1]);
    // The child writes; nothing flows the other way.
    shutdown(from_child.get(), SHUT_WR);

    ChildRequest child;
    child.path = request.path;
    child.argv1 = request.argv1 ? &*request.argv1 : nullptr;
    child.identity = request.identity;
    child.client_ip = request.ri->remote_addr;
    child.body_fd = request.body.get();
    child.client_fd = child_end.get();
    child.status_fd = status_end.get();
    if (!host.launcher->submit(child)) {
        return refuse(conn, 503, "the launcher is not running");
    }
    // Only the child holds its end now, so its end is the relay's end.
    child_end.reset();
    status_end.reset();
    request.body.reset();
    return answer(request, relay_reply(host, conn, from_child.get(), status.get()));
}

} // namespace

int handle_cgi(mg_connection *conn, void *data) {
    const HostContext &host = *static_cast<const HostContext *>(data);
    if (int refused = gate_cgi_request(conn); refused != 0) {
        return refused;
    }
    // The reply is delimited by the end of the connection.
    mg_disable_connection_keep_alive(conn);
    CgiRequest request(conn);
    if (int refused = refuse_early(host, request); refused != 0) {
        return refused;
    }
    BodyHold hold(host, request.length);
    if (!hold.ok()) {
        return refuse(conn, 503, "too many request bodies at once (--body-memory); try again");
    }
    if (int refused = receive_body(host, request); refused != 0) {
        return refused;
    }
    return submit_and_relay(host, request);
}

} // namespace cgihost
