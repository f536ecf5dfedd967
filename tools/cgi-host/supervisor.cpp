// SPDX-License-Identifier: MIT
#include "supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "reap.h"

namespace cgihost {
namespace {

// How long a new launcher may take to load the handlers.
constexpr int kLoadLimitMs = 10000;
// Starts of one process no closer together than this: a launcher or a
// collector that dies at once must not keep a processor busy.
constexpr auto kRestartPace = std::chrono::seconds(1);

void say(const std::string &text) {
    std::string line = "cgi-host: " + text + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// The pids in a /proc children list; false when there is none to read.
bool read_children(const char *path, std::vector<pid_t> &out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    pid_t pid = 0;
    bool digits = false;
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        for (char c : std::string_view(chunk, static_cast<size_t>(n))) {
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                digits = true;
            } else if (digits) {
                out.push_back(pid);
                pid = 0;
                digits = false;
            }
        }
    }
    if (digits) {
        out.push_back(pid);
    }
    close(fd);
    return true;
}

// The children of this process. The kernel lists them by the thread that
// forked them, and hands orphans to the first living thread: here only the
// main thread forks, so its list holds them all. Without such lists, every
// process's parent in /proc.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(self));
    if (read_children(path, found)) {
        return found;
    }
    if (DIR *proc = opendir("/proc")) {
        while (dirent *e = readdir(proc)) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (std::atoi(e->d_name) <= 0 || !std::getline(stat, line)) {
                continue;
            }
            // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            char state = 0;
            long parent = 0;
            if (rest >> state >> parent && parent == self) {
                found.push_back(std::atoi(e->d_name));
            }
        }
        closedir(proc);
    }
    return found;
}

} // namespace

void close_from(unsigned first, unsigned last) {
    if (close_range(first, last, 0) == 0) {
        return;
    }
    // Kernels before 5.9: close one by one up to the descriptor limit.
    long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd <= static_cast<long>(last) && fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

void become_subreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void end_strays(const std::vector<pid_t> &keep) {
    for (pid_t pid : children()) {
        if (std::find(keep.begin(), keep.end(), pid) != keep.end()) {
            continue;
        }
        // A child never leads this process's own group.
        if (getpgid(pid) == pid) {
            kill(-pid, SIGKILL);
        }
        kill(pid, SIGKILL);
    }
}

void end_all_children() {
    while (true) {
        end_strays({});
        if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR) {
            return; // none left
        }
    }
}

// ------------------------------------------------------------ the launcher

bool Launcher::start(const std::string &handlers, const std::string &module, std::string &error) {
    handlers_ = handlers;
    module_ = module;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    control_ = pair[0];
    launcher_end_ = pair[1];
    if (!spawn(error)) {
        stop();
        return false;
    }
    serving_ = true;
    return true;
}

bool Launcher::restart(std::string &error) {
    if (spawn(error)) {
        serving_ = true;
        return true;
    }
    serving_ = false;
    drop_waiting();
    return false;
}

bool Launcher::spawn(std::string &error) {
    // A word that a launcher given up sent late must not pass for the new one's.
    char reply[1024];
    while (recv(control_, reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
    std::string name = "cgi-launcher", flag = kLauncherFlag;
    std::string handlers = handlers_, module = module_;
    char *argv[] = {name.data(), flag.data(), handlers.data(), module.data(), nullptr};
    const pid_t parent = getpid();
    const int from = launcher_end_;
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Other threads may hold locks that this copy keeps: nothing but
        // system calls until the exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        if (from == kLauncherControlFd ? fcntl(from, F_SETFD, 0) != 0
                                       : dup2(from, kLauncherControlFd) < 0) {
            _exit(127);
        }
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    pid_ = pid;

    ssize_t n = -1;
    bool ended = false;
    for (int waited = 0; n <= 0 && !ended && waited < kLoadLimitMs; waited += 10) {
        pollfd p{control_, POLLIN, 0};
        poll(&p, 1, 10);
        n = recv(control_, reply, sizeof reply, MSG_DONTWAIT);
        if (n <= 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
            ended = true;
            pid_ = -1;
            n = recv(control_, reply, sizeof reply, MSG_DONTWAIT); // its last word
        }
    }
    std::string_view word(reply, n > 0 ? static_cast<size_t>(n) : 0);
    if (word == kLauncherReady) {
        return true;
    }
    error = !word.empty() ? std::string(word)
            : ended       ? "the launcher ended while loading the handlers"
                          : "the launcher did not load the handlers within 10 seconds";
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return false;
}

void Launcher::stop() {
    serving_ = false;
    // Its control socket closed, the launcher kills its children and
    // ends at once.
    for (int *fd : {&control_, &launcher_end_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (pid_ > 0) {
        reap_within_grace(pid_);
        pid_ = -1;
    }
}

// ------------------------------------------------------------ supervision

void Supervisor::check() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == launcher_.pid()) {
            launcher_.forget();
            say("the launcher (pid " + std::to_string(pid) + ") " + how_it_ended(status) +
                "; starting a new one");
            launcher_restart_.due = true;
        } else if (pid == collector_.pid()) {
            collector_.forget();
            say("the collector (pid " + std::to_string(pid) + ") " + how_it_ended(status) +
                "; starting it again");
            collector_restart_.due = true;
        }
    }
    end_strays({launcher_.pid(), collector_.pid()});
    const auto now = Clock::now();
    restart_launcher(now);
    restart_collector(now);
}

int Supervisor::next_wait_ms() const {
    int wait = -1;
    const auto now = Clock::now();
    for (const Restart *r : {&launcher_restart_, &collector_restart_}) {
        if (r->due) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(r->not_before - now).count();
            int ms = static_cast<int>(std::max<long long>(left, 0));
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
    }
    return wait;
}

// Starts one process again when it is due and the pace allows. start says
// whether it worked and what to tell: success is told each time, failure
// once until it works again.
template <typename Start> void Supervisor::attempt(Restart &r, Clock::time_point now, Start start) {
    if (!r.due || now < r.not_before) {
        return;
    }
    r.not_before = now + kRestartPace;
    std::string message;
    const bool started = start(message);
    if (started || !r.failing) {
        say(message);
    }
    r.failing = !started;
    r.due = !started;
}

void Supervisor::restart_launcher(Clock::time_point now) {
    attempt(launcher_restart_, now, [this](std::string &message) {
        std::string error;
        if (launcher_.restart(error)) {
            message = "started a new launcher (pid " + std::to_string(launcher_.pid()) + ")";
            return true;
        }
        message = "cannot start a new launcher: " + error +
                  "; CGI requests get 503 until one starts, tried every second";
        return false;
    });
}

void Supervisor::restart_collector(Clock::time_point now) {
    attempt(collector_restart_, now, [this](std::string &message) {
        if (collector_.restart(message)) {
            return true;
        }
        message = "no statistics: " + message + "; tried again every second";
        return false;
    });
}

} // namespace cgihost
