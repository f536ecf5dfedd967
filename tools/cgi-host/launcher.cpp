// SPDX-License-Identifier: MIT
#include "launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cgiruntime/host_contract.h>

#include "handler_library.h"
#include "reap.h"
#include "supervisor.h"
#include "write_all.h"

namespace cgihost {
namespace {

constexpr int kClientFd = CGI_CLIENT_FD;

// The fixed part of a request datagram; the texts follow, each with its NUL.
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

// The longest user name and client address a request may carry.
constexpr size_t kMaxText = 255;
// Room for the longest request that submit sends: path, name and address,
// each with its NUL.
constexpr size_t kMaxDatagram = sizeof(Wire) + kMaxRequestPath + 2 * kMaxText + 3;

using MainFn = cgi_main_fn;

// The signals whose action is not the default in the launcher, once the
// handler library is loaded (its constructors may have set some).
class SignalsToReset {
  public:
    void note() {
        count_ = 0;
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) == 0 &&
                ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) {
                signals_[count_++] = sig;
            }
        }
    }

    // Every signal back to its default action, none blocked: the module and
    // the programs the installer starts (which wait for their own children)
    // expect the state of a freshly started program. Only the noted ones
    // differ, which saves a child some sixty system calls.
    void reset() const {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int i = 0; i < count_; ++i) {
            sigaction(signals_[i], &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }

  private:
    int signals_[NSIG] = {};
    int count_ = 0;
};

char *read_argv1(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        return nullptr;
    }
    auto size = static_cast<size_t>(st.st_size);
    char *text = static_cast<char *>(std::malloc(size + 1));
    size_t done = 0;
    while (text != nullptr && done < size) {
        ssize_t n = pread(fd, text + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (text != nullptr) {
        text[done] = '\0';
    }
    return text;
}

// The child: set up the request's process as the module expects it, call
// main once and end.
[[noreturn]] void run_child(MainFn module_main, const SignalsToReset &signals, char *path,
                            char *name, char *ip, const Wire &wire,
                            const int (&fds)[kMaxAttached]) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // What the handler starts stays below this process while it runs, even
    // what leaves the group; when it ends, all of it goes to the launcher,
    // which ends it.
    become_subreaper();
    char *argv1 = wire.has_argv1 != 0 ? read_argv1(fds[kArgv1]) : nullptr;
    if (wire.has_argv1 != 0 && argv1 == nullptr) {
        _exit(127);
    }

    // 0: the body; 31: the client; 1: diagnostics, so that what a handler
    // prints cannot mix with the host's request log. Nothing else stays open.
    if (dup2(fds[kBody], 0) < 0 || dup2(fds[kClient], kClientFd) < 0 || dup2(2, 1) < 0) {
        _exit(127);
    }
    close_from(3, kClientFd - 1);
    close_from(kClientFd + 1, ~0U);
    // Programs the handlers start (the installer's tar, cp, ...) get no hold
    // on the client connection, which therefore ends when this process does.
    fcntl(kClientFd, F_SETFD, FD_CLOEXEC);

    char perm[16], check_type[16];
    std::snprintf(perm, sizeof perm, "%d", static_cast<int>(wire.perm));
    std::snprintf(check_type, sizeof check_type, "%d", static_cast<int>(wire.check_type));
    setenv("CUR_USER_PERM", perm, 1);
    setenv("CGI_CHECK_TYPE", check_type, 1);
    setenv("CUR_USER_NAME", name, 1);
    setenv("LOG_IP", ip, 1);
    signals.reset();

    char *argv[] = {path, argv1, nullptr};
    module_main(argv1 != nullptr ? 2 : 1, argv);
    std::fflush(nullptr);
    _exit(0);
}

// How long a helper launcher waits for a request before it ends.
constexpr int kHelperIdleMs = 200;

// Helpers beside the launcher: one fewer than the processors it may run on,
// at most three; beyond that the forks are no longer what a request waits for.
size_t helper_limit() {
    cpu_set_t allowed;
    long processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<size_t>(std::clamp(processors - 1, 0L, 3L));
}

struct Running {
    pid_t pid;
    int status_fd; // -1 once cgi-host has given the request up
};

// Ends a request's child at once: its process group, which holds what the
// handler started, and the child itself, should it have left the group.
void kill_child(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Takes one request datagram off the socket without waiting, its attached
// descriptors into fds (those beyond kMaxAttached are closed); whole is
// false when it was cut short. recvmsg's result.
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

class LauncherProcess {
  public:
    explicit LauncherProcess(int control) : control_(control) {}

    [[noreturn]] void run(const std::string &handlers, const std::string &module) {
        std::string error;
        module_main_ = load(handlers, module, error);
        std::string_view hello = module_main_ != nullptr ? kLauncherReady : std::string_view(error);
        send(control_, hello.data(), hello.size(), MSG_NOSIGNAL);
        if (module_main_ == nullptr) {
            _exit(1);
        }
        signals_.note();
        serve();
        // cgi-host has closed the socket: nothing will collect the replies.
        end_all_children();
        _exit(0);
    }

  private:
    // The handler library normally brings the module in with it.
    static MainFn load(const std::string &handlers, const std::string &module, std::string &error) {
        cgitools::HandlerLibrary lib = cgitools::load_handler_library(handlers, module);
        error = lib.error;
        return lib.main;
    }

    void serve() {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        int children = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
        if (children < 0) {
            return;
        }
        std::vector<pollfd> fds;
        while (true) {
            fds.assign({{control_, POLLIN, 0}, {children, POLLIN, 0}});
            for (const Running &r : running_) {
                // No events asked: a pipe's write end reports POLLERR once
                // its reader is gone.
                fds.push_back({r.status_fd, 0, 0});
            }
            const bool idle_helper = helper_ && running_.empty();
            int ready = poll(fds.data(), fds.size(), idle_helper ? kHelperIdleMs : -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (ready == 0) {
                return; // a helper that has had nothing to do for a while
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    give_up(fds[i].fd);
                }
            }
            if (fds[1].revents != 0) {
                signalfd_siginfo info;
                while (read(children, &info, sizeof info) == sizeof info) {
                }
                reap();
            }
            if (fds[0].revents != 0) {
                if (!receive()) {
                    return;
                }
                if (!helper_ && helpers_.size() < max_helpers_ && request_waiting()) {
                    start_helper();
                }
            }
        }
    }

    bool request_waiting() const {
        pollfd control{control_, POLLIN, 0};
        return poll(&control, 1, 0) > 0;
    }

    // A fork of the launcher takes requests from the same socket: one
    // launcher alone forks a few thousand children a second at most, fork
    // being most of its work. Helpers are copies that have run no request,
    // as the launcher itself; each ends once it has had nothing to do for a
    // while, so an idle host is the launcher alone.
    void start_helper() {
        pid_t pid = fork();
        if (pid > 0) {
            helpers_.push_back(pid);
            return;
        }
        if (pid == 0) {
            // Ends with the launcher, however the launcher ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            become_subreaper();
            helper_ = true;
            helpers_.clear();
            for (const Running &r : running_) {
                if (r.status_fd >= 0) {
                    close(r.status_fd);
                }
            }
            running_.clear();
        }
    }

    void give_up(int status_fd) {
        for (Running &r : running_) {
            if (r.status_fd == status_fd && status_fd >= 0) {
                kill_child(r.pid);
                close(r.status_fd);
                r.status_fd = -1;
            }
        }
    }

    // Each child that has ended takes its process group with it: the group
    // is killed while the child is a zombie still, so that its number cannot
    // have gone to another group. What reaches this process otherwise is
    // left over by a request that has ended.
    void reap() {
        bool any = false;
        siginfo_t info{};
        while (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid > 0) {
            const pid_t pid = info.si_pid;
            info.si_pid = 0;
            any = true;
            auto r = std::find_if(running_.begin(), running_.end(),
                                  [pid](const Running &x) { return x.pid == pid; });
            if (r != running_.end()) {
                kill(-pid, SIGKILL);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            if (r != running_.end()) {
                if (r->status_fd >= 0) {
                    write_all(r->status_fd, &status, sizeof status);
                    close(r->status_fd);
                }
                *r = running_.back();
                running_.pop_back();
            }
            std::erase(helpers_, pid);
        }
        if (any) {
            std::vector<pid_t> keep = helpers_;
            for (const Running &r : running_) {
                keep.push_back(r.pid);
            }
            end_strays(keep);
        }
    }

    // One request: false when cgi-host has closed the socket.
    bool receive() {
        alignas(Wire) char buffer[kMaxDatagram + 1];
        int fds[kMaxAttached] = {-1, -1, -1, -1};
        size_t attached = 0;
        bool whole = false;
        // Helpers read the same socket: another may have taken the request.
        ssize_t n = receive_request(control_, buffer, fds, attached, whole);
        if (n < 0) {
            return errno == EINTR || errno == EAGAIN;
        }
        if (n == 0) {
            return false;
        }
        start_child(buffer, static_cast<size_t>(n), whole, fds, attached);
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return true;
    }

    // Starts the child for a datagram; takes the status descriptor out of
    // fds when the child runs, so that only it stays open here.
    void start_child(char *buffer, size_t size, bool whole, int (&fds)[kMaxAttached],
                     size_t attached) {
        Wire wire;
        if (!whole || size < sizeof wire || attached < kArgv1) {
            return;
        }
        std::memcpy(&wire, buffer, sizeof wire);
        if (attached != (wire.has_argv1 != 0 ? 4u : 3u) || wire.path_length > kMaxRequestPath ||
            wire.name_length > kMaxText || wire.ip_length > kMaxText ||
            sizeof wire + wire.path_length + wire.name_length + wire.ip_length + 3 != size) {
            return;
        }
        char *path = buffer + sizeof wire;
        char *name = path + wire.path_length + 1;
        char *ip = name + wire.name_length + 1;
        if (path[wire.path_length] != '\0' || name[wire.name_length] != '\0' ||
            ip[wire.ip_length] != '\0') {
            return;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(control_);
            run_child(module_main_, signals_, path, name, ip, wire, fds);
        }
        if (pid < 0) {
            int failed = W_EXITCODE(127, 0);
            write_all(fds[kStatus], &failed, sizeof failed);
            return;
        }
        setpgid(pid, pid); // also here, so that kill(-pid) finds it at once
        running_.push_back({pid, fds[kStatus]});
        fds[kStatus] = -1;
    }

    int control_;
    MainFn module_main_ = nullptr;
    SignalsToReset signals_;
    std::vector<Running> running_;
    bool helper_ = false;
    std::vector<pid_t> helpers_; // the launcher's helpers
    size_t max_helpers_ = helper_limit();
};

} // namespace

bool is_launcher_call(int argc, char **argv) {
    return argc == 4 && std::strcmp(argv[1], kLauncherFlag) == 0;
}

void run_launcher(char **argv) {
    prctl(PR_SET_NAME, "cgi-launcher");
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(kLauncherControlFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
        type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "cgi-host: %s is for cgi-host's own use\n", kLauncherFlag);
        _exit(2);
    }
    // Only the control socket and the standard descriptors stay open.
    close_from(kLauncherControlFd + 1, ~0U);
    // Terminal signals are cgi-host's to handle: it closes the socket when
    // it stops. Writes to pipes of requests given up must not kill it.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
        sigaddset(&blocked, sig);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    become_subreaper();
    LauncherProcess(kLauncherControlFd).run(argv[2], argv[3]);
}

bool Launcher::submit(const ChildRequest &r) const {
    if (!serving_ || r.path.size() > kMaxRequestPath || r.identity->name.size() > kMaxText ||
        r.client_ip.size() > kMaxText) {
        return false;
    }
    Wire wire{static_cast<uint32_t>(r.path.size()),
              static_cast<uint32_t>(r.identity->name.size()),
              static_cast<uint32_t>(r.client_ip.size()),
              r.identity->perm,
              r.identity->check_type,
              r.argv1 != nullptr ? 1u : 0u};
    std::string datagram(reinterpret_cast<const char *>(&wire), sizeof wire);
    for (std::string_view text : {r.path, std::string_view(r.identity->name), r.client_ip}) {
        datagram.append(text);
        datagram.push_back('\0');
    }

    // argv[1] travels as a file of its own: it may be longer than a datagram.
    int argv1_fd = -1;
    if (r.argv1 != nullptr) {
        argv1_fd = memfd_create("cgi-argv1", MFD_CLOEXEC);
        if (argv1_fd < 0 || !write_all(argv1_fd, r.argv1->data(), r.argv1->size())) {
            if (argv1_fd >= 0) {
                close(argv1_fd);
            }
            return false;
        }
    }
    int fds[kMaxAttached] = {r.body_fd, r.client_fd, r.status_fd, argv1_fd};
    size_t attached = argv1_fd >= 0 ? 4 : 3;

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec iov{datagram.data(), datagram.size()};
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
        sent = sendmsg(control_, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (argv1_fd >= 0) {
        close(argv1_fd);
    }
    return sent == static_cast<ssize_t>(datagram.size());
}

void Launcher::drop_waiting() const {
    alignas(Wire) char buffer[kMaxDatagram + 1];
    while (true) {
        int fds[kMaxAttached] = {-1, -1, -1, -1};
        size_t attached = 0;
        bool whole = false;
        ssize_t n = receive_request(launcher_end_, buffer, fds, attached, whole);
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

} // namespace cgihost
