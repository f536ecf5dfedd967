// The launcher: a single-threaded process, forked from cgi-host before any
// thread starts, that loads the handler library (and with it the module) once
// and forks one child per request.
//
// Why a separate process: the module keeps its state process-wide, so calls
// of main may not overlap, and a handler that crashes must cost one request,
// not the server; so each request runs in a process of its own. Forking
// cgi-host itself would copy civetweb's threads' locks in whatever state they
// happen to be (a child could hang in malloc), and exec-ing a program per
// request would load the module anew each time. The launcher has one thread
// and holds no lock when it forks, and its children start with the module
// already loaded and bound.
//
// Under load the launcher forks helpers, copies of itself that have run no
// request, which take requests from the same socket and end when idle: a
// fork is most of a request's cost in the launcher, and one process forks
// only so many a second.
//
// cgi-host sends each request as one datagram on a UNIX socket: the path,
// the identity and the client address, with the request's descriptors
// attached (the body file, the client end of the relay, a pipe that gets the
// child's wait status, and a file holding argv[1] for an upload). Closing
// the read end of the status pipe asks the process that forked the child
// to kill it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cgihost {

struct Identity {
    std::string name;
    int32_t perm = 0;
    int32_t check_type = 0;
};

struct ChildRequest {
    std::string_view path;      // argv[0]
    const std::string *argv1;   // argv[1], or null
    const Identity *identity;   // CUR_USER_NAME, CUR_USER_PERM, CGI_CHECK_TYPE
    std::string_view client_ip; // LOG_IP
    int body_fd = -1;           // descriptor 0 of the child
    int client_fd = -1;         // descriptor 31 of the child
    int status_fd = -1;         // write end: the child's wait status, 4 bytes
};

// The longest path a request may have: the datagram must fit the socket.
inline constexpr size_t kMaxRequestPath = 16384;

class Launcher {
  public:
    Launcher() = default;
    ~Launcher() { stop(); }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Forks the launcher, which loads handlers (and module, when the handler
    // library does not bring it) and says whether that worked. Only while
    // this process has one thread.
    bool start(const std::string &handlers, const std::string &module, std::string &error);
    // Hands one request over; false when the launcher is gone. Any thread.
    bool submit(const ChildRequest &request) const;
    // Ends every child still running and the launcher, and waits for it.
    void stop();

  private:
    int control_ = -1;
    pid_t pid_ = -1;
};

} // namespace cgihost
