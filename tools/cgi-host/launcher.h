// SPDX-License-Identifier: MIT
// The launcher: a single-threaded process that loads the handler library
// (and with it the module) once and forks one child per request. It is
// cgi-host itself, started anew with an argument that makes it the launcher:
// a fresh process image holds no lock of civetweb's threads, as a fork of
// the serving cgi-host would (a child could hang in malloc), so a new
// launcher can be started at any time, should one die.
//
// Why a separate process: the module keeps its state process-wide, so calls
// of main may not overlap, and a handler that crashes must cost one request,
// not the server; so each request runs in a process of its own. Exec-ing a
// program per request would load the module anew each time. The launcher
// has one thread and holds no lock when it forks, and its children start
// with the module already loaded and bound.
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
// to kill it. cgi-host keeps the launcher's end of the socket open too, so
// that requests sent while a new launcher starts wait in it for that one.
#pragma once

#include <sys/types.h>

#include <atomic>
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

// The host's side of the launcher. Its process is started, watched and
// stopped in supervisor.cpp; submit is for any thread.
class Launcher {
  public:
    Launcher() = default;
    ~Launcher() { stop(); }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Starts the launcher, which loads handlers (and module, when the
    // handler library does not bring it) and says whether that worked. From
    // the main thread: the launcher ends with the thread that started it.
    bool start(const std::string &handlers, const std::string &module, std::string &error);
    // A new launcher with the same libraries, once the supervisor has reaped
    // the last one. When it cannot start, the requests waiting for it are
    // dropped (their clients get 503), and so is each one sent until a
    // launcher runs again.
    bool restart(std::string &error);
    // Hands one request over; false when no launcher runs. Any thread.
    bool submit(const ChildRequest &request) const;
    // Ends every child still running and the launcher, and waits for it.
    void stop();
    pid_t pid() const { return pid_; }
    // The supervisor has reaped the launcher.
    void forget() { pid_ = -1; }

  private:
    bool spawn(std::string &error);
    // Closes the descriptors of every request waiting in the socket.
    void drop_waiting() const;

    int control_ = -1;      // cgi-host's end
    int launcher_end_ = -1; // the launcher's, kept across restarts
    pid_t pid_ = -1;
    std::atomic<bool> serving_{false};
    std::string handlers_;
    std::string module_;
};

// The argument that makes cgi-host the launcher, on its socket as descriptor
// 3: cgi-host LAUNCHER_FLAG HANDLERS MODULE.
inline constexpr const char kLauncherFlag[] = "--run-as-launcher";
inline constexpr int kLauncherControlFd = 3;
// The launcher's first datagram once the handlers are loaded; an error text otherwise.
inline constexpr std::string_view kLauncherReady = "ready";

bool is_launcher_call(int argc, char **argv);
[[noreturn]] void run_launcher(char **argv);

} // namespace cgihost
