// SPDX-License-Identifier: MIT
#include "request_child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <cgiruntime/host_contract.h>

#include "process_tools.h"

extern char **environ;

namespace cgihost {
namespace {

constexpr int kClientFd = CGI_CLIENT_FD;

// The variables a request sets; the launcher's own values of them are left out.
constexpr std::string_view kRequestVariables[] = {
    "CUR_USER_PERM=", "CGI_CHECK_TYPE=", "CUR_USER_NAME=", "LOG_IP="};
constexpr size_t kRequestVariableCount = std::size(kRequestVariables);

bool is_request_variable(const char *entry) {
    for (std::string_view name : kRequestVariables) {
        if (std::strncmp(entry, name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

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

// 0: the body; 31: the client, closed on exec so that programs the
// handlers start (the installer's tar, cp, ...) get no hold on the client
// connection, which therefore ends when this process does. 1 is the
// launcher's, already the diagnostics (descriptor 2), so that what a
// handler prints cannot mix with the host's request log. Nothing else
// stays open.
bool place_descriptors(const int (&fds)[kMaxAttached]) {
    // The descriptors came with MSG_CMSG_CLOEXEC: one already on 31 is set.
    if (dup2(fds[kBody], 0) < 0 ||
        (fds[kClient] != kClientFd && dup3(fds[kClient], kClientFd, O_CLOEXEC) < 0)) {
        return false;
    }
    close_from(3, kClientFd - 1);
    close_from(kClientFd + 1, ~0U);
    return true;
}

} // namespace

bool ChildStart::prepare(cgi_main_fn module_main) {
    main_ = module_main;
    signal_count_ = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) {
            signals_[signal_count_++] = sig;
        }
    }
    size_t total = 0;
    while (environ != nullptr && environ[total] != nullptr) {
        ++total;
    }
    environment_ =
        static_cast<char **>(std::calloc(total + kRequestVariableCount + 1, sizeof(char *)));
    if (environment_ == nullptr) {
        return false;
    }
    inherited_ = 0;
    for (size_t i = 0; i < total; ++i) {
        if (!is_request_variable(environ[i])) {
            environment_[inherited_++] = environ[i];
        }
    }
    return true;
}

// Every signal back to its default action, none blocked: the module and
// the programs the installer starts (which wait for their own children)
// expect the state of a freshly started program. Only the noted ones
// differ, which saves a child some sixty system calls.
void ChildStart::reset_signals() const {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int i = 0; i < signal_count_; ++i) {
        sigaction(signals_[i], &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The request's variables in this process's own copy of the buffers, after
// the inherited ones: no allocation, no copy of the inherited texts.
void ChildStart::set_environment(const WireRequest &request) const {
    static char perm[32], check_type[32], name[16 + kMaxText], ip[16 + kMaxText];
    std::snprintf(perm, sizeof perm, "CUR_USER_PERM=%d", static_cast<int>(request.wire.perm));
    std::snprintf(check_type, sizeof check_type, "CGI_CHECK_TYPE=%d",
                  static_cast<int>(request.wire.check_type));
    std::snprintf(name, sizeof name, "CUR_USER_NAME=%s", request.name);
    std::snprintf(ip, sizeof ip, "LOG_IP=%s", request.ip);
    char **at = environment_ + inherited_;
    for (char *entry : {perm, check_type, name, ip}) {
        *at++ = entry;
    }
    *at = nullptr;
    environ = environment_;
}

void ChildStart::run(const WireRequest &request, const int (&fds)[kMaxAttached]) const {
    // Its own group, set here only: the launcher kills the group once the
    // child has ended, and the child itself whenever it gives one up.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // What the handler starts stays below this process while it runs, even
    // what leaves the group; when it ends, all of it goes to the launcher,
    // which ends it.
    become_subreaper();
    const bool has_argv1 = request.wire.has_argv1 != 0;
    char *argv1 = has_argv1 ? read_argv1(fds[kArgv1]) : nullptr;
    if ((has_argv1 && argv1 == nullptr) || !place_descriptors(fds)) {
        _exit(127);
    }
    set_environment(request);
    reset_signals();

    char *argv[] = {request.path, argv1, nullptr};
    main_(argv1 != nullptr ? 2 : 1, argv);
    std::fflush(nullptr);
    _exit(0);
}

} // namespace cgihost
