// SPDX-License-Identifier: MIT
// cgi-launcher: the process that cgi-host starts to run its requests
// (launcher.h in cgi-host says why), on the socket given as descriptor 3:
//   cgi-launcher HANDLERS MODULE
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "handler_loader.h"
#include "launcher_loop.h"
#include "launcher_wire.h"
#include "process_tools.h"
#include "request_child.h"

namespace {

using namespace cgihost;

bool is_launcher_socket(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

// The process's state before anything loads: only the socket and the
// standard descriptors open, descriptor 1 the diagnostics (a request's
// child keeps it so), terminal signals left to cgi-host, which closes the
// socket when it stops.
void settle() {
    close_from(kLauncherControlFd + 1, ~0U);
    dup2(2, 1);
    // Every action the launcher inherited back to the default, once here,
    // so that a request's child has only what the handler library sets to
    // undo. Writes to pipes of requests given up must not kill it.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            signal(sig, sig == SIGPIPE ? SIG_IGN : SIG_DFL);
        }
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        sigaddset(&blocked, sig);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    become_subreaper();
}

// The first word to cgi-host: ready, or the fault, whether the module came
// in, and the loader's text.
void tell(const cgitools::LoadedLibrary &lib) {
    char word[2 + sizeof lib.loader_text];
    size_t size = kLauncherReady.size();
    if (lib.fault == cgitools::LoadFault::none) {
        std::memcpy(word, kLauncherReady.data(), size);
    } else {
        word[0] = static_cast<char>(lib.fault);
        word[1] = lib.links_module ? 1 : 0;
        size = 2 + strnlen(lib.loader_text, sizeof lib.loader_text);
        std::memcpy(word + 2, lib.loader_text, size - 2);
    }
    send(kLauncherControlFd, word, size, MSG_NOSIGNAL);
}

} // namespace

int main(int argc, char **argv) {
    prctl(PR_SET_NAME, "cgi-launcher");
    if (argc != 3 || !is_launcher_socket(kLauncherControlFd)) {
        std::fprintf(stderr, "cgi-launcher: is for cgi-host's own use\n");
        return 2;
    }
    settle();
    cgitools::LoadedLibrary lib;
    // The handler library normally brings the module in with it.
    cgitools::open_handler_library(argv[1], argv[2], lib);
    ChildStart start;
    if (lib.fault == cgitools::LoadFault::none && !start.prepare(lib.main)) {
        lib.fault = cgitools::LoadFault::not_loaded;
        std::snprintf(lib.loader_text, sizeof lib.loader_text, "no memory");
    }
    tell(lib);
    if (lib.fault != cgitools::LoadFault::none) {
        _exit(1);
    }
    LauncherLoop loop(kLauncherControlFd, start);
    loop.serve();
    // cgi-host has closed the socket: nothing will collect the replies.
    end_all_children();
    _exit(0);
}
