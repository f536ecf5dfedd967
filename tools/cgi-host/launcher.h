// SPDX-License-Identifier: MIT
// The launcher: a single-threaded process that loads the handler library
// (and with it the module) once and forks one child per request. It is a
// program of its own, cgi-launcher (launcher/), holding only what a
// request's process needs: the module, the handler library, the platform
// functions and the child's start. A fork copies the page tables of the
// whole image, and each child faults in again what it touches, so a small
// image is a cheap request; and a fresh image holds no lock of cgi-host's
// threads, so a new launcher can be started at any time, should one die.
//
// Why a separate process: the module keeps its state process-wide, so calls
// of main may not overlap, and a handler that crashes must cost one request,
// not the server; so each request runs in a process of its own. Exec-ing a
// program per request (posix_spawn, vfork and exec) would load and bind the
// module and its libraries anew each time, which costs several times a fork
// of the loaded launcher. The launcher has one thread and holds no lock when
// it forks, and its children start with the module already loaded and bound.
//
// cgi-host sends each request as one datagram on a UNIX socket
// (launcher_wire.h), and keeps the launcher's end of the socket open too,
// so that requests sent while a new launcher starts wait in it for that one.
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

// The host's side of the launcher: started, restarted and stopped from the
// main thread (the supervisor's); submit is for any thread.
class Launcher {
  public:
    Launcher() = default;
    ~Launcher() { stop(); }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Starts program (cgi-launcher), which loads handlers (and module, when
    // the handler library does not bring it) and says whether that worked.
    // From the main thread: the launcher ends with the thread that started it.
    bool start(const std::string &program, const std::string &handlers, const std::string &module,
               std::string &error);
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
    // Its first word: whether it has loaded the handlers, and why not.
    bool hear_ready(std::string &error);
    // Closes the descriptors of every request waiting in the socket.
    void drop_waiting() const;

    int control_ = -1;      // cgi-host's end
    int launcher_end_ = -1; // the launcher's, kept across restarts
    pid_t pid_ = -1;
    std::atomic<bool> serving_{false};
    std::string program_;
    std::string handlers_;
    std::string module_;
};

} // namespace cgihost
