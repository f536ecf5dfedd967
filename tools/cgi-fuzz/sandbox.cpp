// SPDX-License-Identifier: MIT
// The namespaces of a worker or replay: made with clone() so that the
// caller keeps its own state when they cannot be made, and set up by the
// new pid namespace's first process before it starts the second, which
// runs the worker. The system-call filter is in sandbox_filter.cpp.
#include "sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/mount.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "find_beside.h"

namespace cgifuzz {
namespace {

constexpr const char *kSandboxVariable = "CGI_FUZZ_SANDBOX";
constexpr size_t kMessageSize = 160;

struct Failure {
    const char *what = nullptr;
    int error = 0;
};

bool failed(Failure &failure, const char *what) {
    failure = {what, errno};
    return false;
}

bool write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t length = std::strlen(text);
    bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    return close(fd) == 0 && written;
}

// The caller's user and group, and nothing else, inside its own user
// namespace: files keep their owners, and no id of the machine is gained.
bool map_ids(uid_t uid, gid_t gid, Failure &failure) {
    char uid_map[32];
    char gid_map[32];
    std::snprintf(uid_map, sizeof uid_map, "%u %u 1\n", uid, uid);
    std::snprintf(gid_map, sizeof gid_map, "%u %u 1\n", gid, gid);
    if (!write_text("/proc/self/uid_map", uid_map) || !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/gid_map", gid_map)) {
        return failed(failure, "writing the user namespace's id maps");
    }
    return true;
}

bool set_mount_attr(const char *path, bool recursive, uint64_t set, uint64_t clear) {
    mount_attr attr{};
    attr.attr_set = set;
    attr.attr_clr = clear;
    return syscall(SYS_mount_setattr, AT_FDCWD, path, recursive ? AT_RECURSIVE : 0, &attr,
                   sizeof attr) == 0;
}

bool under_tmp(const std::string &path) {
    return path == "/tmp" || path.rfind("/tmp/", 0) == 0;
}

// mkdir -p, for the directories of the old /tmp shown again in the new one.
bool make_dirs(const std::string &path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

bool bind_fd(int fd, const std::string &to) {
    char from[64];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
    return mount(from, to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A directory shown at its own path in the new tree: writable, or one that
// lived under /tmp and would be hidden by the private one.
struct Shown {
    std::string path;
    bool writable;
    int fd;
};

std::vector<Shown> open_shown(const std::vector<std::string> &writable,
                              const std::vector<std::string> &readable) {
    std::vector<Shown> shown;
    auto add = [&shown](const std::string &path, bool rw) {
        char real[PATH_MAX];
        if (path.empty() || realpath(path.c_str(), real) == nullptr || (!rw && !under_tmp(real))) {
            return;
        }
        int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            shown.push_back({real, rw, fd});
        }
    };
    for (const std::string &path : readable) {
        add(path, false);
    }
    for (const std::string &path : writable) {
        add(path, true);
    }
    // Parents before what lies inside them.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Shown &a, const Shown &b) { return a.path.size() < b.path.size(); });
    return shown;
}

// A /dev with the few devices a handler may use and no disk.
bool make_dev(Failure &failure) {
    static const char *const kDevices[] = {"null", "zero", "full", "random", "urandom"};
    int fds[5];
    for (size_t i = 0; i < 5; ++i) {
        fds[i] = open((std::string("/dev/") + kDevices[i]).c_str(), O_PATH | O_CLOEXEC);
    }
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        return failed(failure, "mount(tmpfs, /dev)");
    }
    for (size_t i = 0; i < 5; ++i) {
        std::string path = std::string("/dev/") + kDevices[i];
        int made = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (made >= 0) {
            close(made);
        }
        if (fds[i] >= 0 && !bind_fd(fds[i], path)) {
            return failed(failure, "binding a device into /dev");
        }
        if (fds[i] >= 0) {
            close(fds[i]);
        }
    }
    static const char *const kLinks[][2] = {{"/proc/self/fd", "/dev/fd"},
                                            {"/proc/self/fd/0", "/dev/stdin"},
                                            {"/proc/self/fd/1", "/dev/stdout"},
                                            {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto &link : kLinks) {
        if (symlink(link[0], link[1]) != 0) {
            return failed(failure, "symlink in /dev");
        }
    }
    if (mkdir("/dev/shm", 01777) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=16m") != 0 ||
        !set_mount_attr("/dev", false, MOUNT_ATTR_RDONLY, 0)) {
        return failed(failure, "making /dev/shm");
    }
    return true;
}

// The mount namespace: everything read-only, then a private /tmp, a small
// /dev, and the directories given, at their own paths.
bool set_up_mounts(const std::vector<std::string> &writable,
                   const std::vector<std::string> &readable, Failure &failure) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return failed(failure, "getcwd");
    }
    std::vector<std::string> keep = readable;
    keep.push_back(cwd);
    std::string exe_dir = cgitools::program_dir();
    keep.push_back(exe_dir);
    keep.push_back(exe_dir + CGI_FUZZ_BIN_TO_LIB);
    std::vector<Shown> shown = open_shown(writable, keep);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failed(failure, "mount(/, MS_REC | MS_PRIVATE)");
    }
    if (!set_mount_attr("/", true, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID, 0)) {
        return failed(failure, "mount_setattr(/, read-only)");
    }
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0) {
        return failed(failure, "mount(tmpfs, /tmp)");
    }
    if (!make_dev(failure)) {
        return false;
    }
    for (const Shown &dir : shown) {
        if (!make_dirs(dir.path) || !bind_fd(dir.fd, dir.path) ||
            (dir.writable &&
             !set_mount_attr(dir.path.c_str(), false, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV,
                             MOUNT_ATTR_RDONLY))) {
            return failed(failure, "showing a directory in the new tree");
        }
        close(dir.fd);
    }
    // The working directory as the new tree shows it.
    if (chdir(cwd) != 0) {
        return failed(failure, "chdir");
    }
    return true;
}

void loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    if (fd >= 0) {
        close(fd);
    }
}

// No capability survives, in the namespaces or (for root) on the machine:
// an exec that follows gains none either.
void drop_capabilities() {
    for (int cap = 0; cap < 64; ++cap) {
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capset, &header, data);
}

// What every worker gets, with namespaces or without: a session of its own
// (a signal to its group reaches nobody else), death with its parent, and
// no privilege gained by exec.
void confine_process() {
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

bool read_full(int fd, void *to, size_t size) {
    auto *at = static_cast<char *>(to);
    while (size > 0) {
        ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Ends this process as status says a process ended.
[[noreturn]] void end_like(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        _exit(128 + sig);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 70);
}

// The first process of the pid namespace: shows its own /proc, starts the
// worker and reaps what is left to it; when the worker ends, it hands its
// status out and ends, which ends everything else in the namespace.
// Returns in the worker.
void reap_worker(int out) {
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr);
    pid_t worker = fork();
    if (worker == 0) {
        close(out);
        return;
    }
    int status = 0;
    for (;;) {
        int each = 0;
        pid_t ended = waitpid(-1, &each, 0);
        if (ended == worker) {
            status = each;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            status = 70 << 8;
            break;
        }
    }
    ssize_t ignored = write(out, &status, sizeof status);
    (void)ignored;
    _exit(0);
}

// In the new namespaces, before anything runs there: the set-up, whose
// outcome goes to the caller through out; returns in the worker.
void start_inside(int out, bool own_users, uid_t uid, gid_t gid,
                  const std::vector<std::string> &writable,
                  const std::vector<std::string> &readable) {
    // The tree as the caller saw it, before a private /tmp hides part of it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Failure failure;
    bool ready =
        (!own_users || map_ids(uid, gid, failure)) && set_up_mounts(writable, readable, failure);
    char message[kMessageSize] = {};
    if (!ready) {
        std::snprintf(message, sizeof message, "%s: %s", failure.what,
                      std::strerror(failure.error));
    }
    if (write(out, message, sizeof message) != static_cast<ssize_t>(sizeof message) || !ready) {
        _exit(1);
    }
    loopback_up();
    reap_worker(out);
    confine_process();
    drop_capabilities();
    setenv(kSandboxVariable, "namespaces", 1);
}

long clone_into(unsigned long flags) {
    return syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
}

} // namespace

bool enter_sandbox(const std::vector<std::string> &writable,
                   const std::vector<std::string> &readable, std::string &why) {
    const unsigned long spaces =
        CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    uid_t uid = geteuid();
    gid_t gid = getegid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Root needs no user namespace; a user does, and so does a root
    // without the capabilities to make the others.
    bool own_users = uid != 0;
    long pid = clone_into(spaces | (own_users ? CLONE_NEWUSER : 0));
    if (pid < 0 && !own_users) {
        own_users = true;
        pid = clone_into(spaces | CLONE_NEWUSER);
    }
    if (pid == 0) {
        close(channel[0]);
        start_inside(channel[1], own_users, uid, gid, writable, readable);
        return true;
    }
    close(channel[1]);
    char message[kMessageSize] = {};
    if (pid < 0) {
        why = std::string("clone with new namespaces: ") + std::strerror(errno);
    } else if (!read_full(channel[0], message, sizeof message) || message[0] != '\0') {
        why = message[0] != '\0' ? message : "the namespaces' first process ended";
    }
    if (!why.empty()) {
        close(channel[0]);
        if (pid > 0) {
            waitpid(static_cast<pid_t>(pid), nullptr, 0);
        }
        confine_process();
        setenv(kSandboxVariable, "none", 1);
        return false;
    }
    // The relay: ends as the worker ended.
    int status = 70 << 8;
    bool told = read_full(channel[0], &status, sizeof status);
    int first = 0;
    while (waitpid(static_cast<pid_t>(pid), &first, 0) < 0 && errno == EINTR) {
    }
    end_like(told ? status : first);
}

[[noreturn]] void restart_self() {
    std::string args;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    ssize_t n = 0;
    while (fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0) {
        args.append(chunk, static_cast<size_t>(n));
    }
    if (fd >= 0) {
        close(fd);
    }
    std::vector<char *> argv;
    for (size_t at = 0; at < args.size(); at = args.find('\0', at) + 1) {
        argv.push_back(&args[at]);
    }
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
}

bool inside_sandbox() {
    const char *value = std::getenv(kSandboxVariable);
    return value != nullptr && std::strcmp(value, "namespaces") == 0;
}

std::string sandbox_unavailable() {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        std::string why;
        if (enter_sandbox({}, {}, why)) {
            _exit(0);
        }
        ssize_t ignored = write(channel[1], why.data(), std::min<size_t>(why.size(), 200));
        (void)ignored;
        _exit(1);
    }
    close(channel[1]);
    char why[256] = {};
    ssize_t n = pid > 0 ? read(channel[0], why, sizeof why - 1) : 0;
    close(channel[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    if (pid < 0) {
        return std::string("fork: ") + std::strerror(errno);
    }
    return n > 0 ? std::string(why, static_cast<size_t>(n))
           : WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ""
                                                           : "the probe failed";
}

} // namespace cgifuzz
