// SPDX-License-Identifier: MIT
#include "harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace cgitest {

std::string escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

cgi_main_fn module_main() {
    static cgi_main_fn entry = [] {
        void *handle = dlopen(CGI_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            std::abort();
        }
        return reinterpret_cast<cgi_main_fn>(dlsym(handle, "main"));
    }();
    return entry;
}

namespace {

constexpr int kClientFd = 31;

constexpr const char *kEnvNames[] = {"CUR_USER_PERM", "CGI_CHECK_TYPE", "CUR_USER_NAME", "LOG_IP"};

int memfd_with(const std::string &text) {
    int fd = memfd_create("body", 0);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::abort();
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string drain(int fd) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

} // namespace

Reply run_main(const Request &request) {
    handler_calls.clear();
    for (const char *name : kEnvNames) {
        unsetenv(name);
    }
    for (const auto &[name, value] : request.env) {
        setenv(name.c_str(), value.c_str(), 1);
    }

    ClientConnection client;
    if (request.client_gone) {
        client.hang_up();
    }
    int saved_stdin = dup(0);
    int body_fd = request.stdin_fd;
    if (request.stdin_body) {
        body_fd = memfd_with(*request.stdin_body);
    }
    if (body_fd < 0) {
        body_fd = open("/dev/null", O_RDONLY);
    }
    dup2(body_fd, 0);
    if (body_fd != request.stdin_fd) {
        close(body_fd);
    }

    std::string path = request.path;
    std::string body = request.argv_body.value_or("");
    char *argv[] = {path.data(), request.argv_body ? body.data() : nullptr, nullptr};

    Reply reply;
    reply.rc = module_main()(request.argv_body ? 2 : 1, argv);

    dup2(saved_stdin, 0);
    close(saved_stdin);
    reply.fd31 = client.received();
    return reply;
}

ClientConnection::ClientConnection() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::abort();
    }
    // Room for any reply the module makes, so that it never waits for us.
    int big = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    dup2(pair[1], kClientFd);
    close(pair[1]);
    peer_ = pair[0];
    fcntl(peer_, F_SETFL, O_NONBLOCK);
}

ClientConnection::~ClientConnection() {
    close(kClientFd);
    close(peer_);
}

std::string ClientConnection::received() {
    return peer_ >= 0 ? drain(peer_) : std::string();
}

void ClientConnection::hang_up() {
    close(peer_);
    peer_ = -1;
}

std::vector<std::pair<std::string, std::string>> Form::pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (form_node *n = form_.head; n != nullptr; n = n->next) {
        out.emplace_back(n->name, n->value);
    }
    return out;
}

ConsoleCapture::ConsoleCapture() {
    char path[] = "/tmp/cgi-console-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    path_ = path;
    setenv("CGI_CONSOLE", path_.c_str(), 1);
}

ConsoleCapture::~ConsoleCapture() {
    unsetenv("CGI_CONSOLE");
    unlink(path_.c_str());
}

std::string ConsoleCapture::text() const {
    return read_file(path_).value_or("");
}

sockaddr_un collector_address() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/tmp/func_stat");
    return addr;
}

std::string usage_report(std::string_view name, std::string_view body) {
    std::string bytes;
    for (std::string_view part : {name, body}) {
        auto n = static_cast<uint32_t>(part.size());
        bytes.append(reinterpret_cast<const char *>(&n), sizeof n);
        bytes.append(part);
    }
    return bytes;
}

FuncStatListener::FuncStatListener() {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = collector_address();
    unlink(addr.sun_path);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
        ADD_FAILURE() << "cannot listen on /tmp/func_stat: " << std::strerror(errno);
    }
}

FuncStatListener::~FuncStatListener() {
    close(fd_);
    unlink("/tmp/func_stat");
}

std::optional<std::string> FuncStatListener::take(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) {
        return std::nullopt;
    }
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) {
        return std::nullopt;
    }
    std::string bytes = drain(conn);
    close(conn);
    return bytes;
}

ChildRun run_in_child(const std::function<std::string()> &body, int timeout_ms) {
    int out[2];
    if (pipe(out) != 0) {
        std::abort();
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string text = body();
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                _exit(2);
            }
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    ChildRun run;
    // Reads until the child ends or the time is up.
    for (int waited = 0;; waited += 10) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            char chunk[4096];
            ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n > 0) {
                run.out.append(chunk, static_cast<size_t>(n));
                continue;
            }
            break; // the child closed its end: it is ending
        }
        if (waited >= timeout_ms) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

std::optional<std::string> read_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text = drain(fd);
    close(fd);
    return text;
}

Run run_program(const std::vector<std::string> &argv, const std::string &stdin_text,
                const std::vector<std::pair<std::string, std::string>> &env) {
    int out[2];
    if (pipe(out) != 0) {
        std::abort();
    }
    int in = memfd_with(stdin_text);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out[1], 1);
        close(out[0]);
        for (const auto &[name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in);
    close(out[1]);
    Run run;
    run.out = drain(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace cgitest
