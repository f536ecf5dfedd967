// SPDX-License-Identifier: MIT
// One whole request through the module's main, in process as a host calls
// it: a 20-pair body read from descriptor 0, a handler that reads the 20
// values and writes a reply of 20 members to descriptor 31 (/dev/null here,
// so that the module's own work is measured), with and without a
// statistics collector listening on /tmp/func_stat.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <cgiruntime/cgi.h>

#include "bodies.h"

namespace {

constexpr int kClientFd = 31;
constexpr int kFields = 20;
constexpr char kCollectorPath[] = "/tmp/func_stat";

// The request's field names f0 ... f19, which the handler reads back.
const std::array<std::string, kFields> field_names = [] {
    std::array<std::string, kFields> names;
    for (int i = 0; i < kFields; ++i) {
        names[i] = bench::cat({"f", std::to_string(i)});
    }
    return names;
}();

int32_t bench_handler(int32_t, cgi_form *form, char **) {
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    auto add = [](const char *name, const char *value, const char *after) {
        int n = std::snprintf(p_cgi_buf, static_cast<size_t>(cgi_len), R"("%s":"%s"%s)", name,
                              value, after);
        if (n > 0 && n < cgi_len) {
            p_cgi_buf += n;
            cgi_len -= n;
        }
    };
    *p_cgi_buf++ = '{';
    --cgi_len;
    for (int i = 0; i < kFields; ++i) {
        const char *value = get_form_value(form, field_names[i].c_str());
        add(field_names[i].c_str(), value != nullptr ? value : "", i + 1 < kFields ? "," : "}");
    }
    ssize_t sent = write(kClientFd, html_mime_type_text, std::strlen(html_mime_type_text));
    sent += write(kClientFd, cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf));
    benchmark::DoNotOptimize(sent);
    return 0;
}

} // namespace

extern "C" {
cgi_fun_entry IGD_CGI_FUN_MAP[] = {
    {"bench.cgi", bench_handler, 0xFFFFFFFFu},
    {nullptr, nullptr, 0},
};
}

namespace {

cgi_main_fn module_main() {
    void *handle = dlopen(CGI_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
    return handle != nullptr ? reinterpret_cast<cgi_main_fn>(dlsym(handle, "main")) : nullptr;
}

std::string request_body() {
    std::string body;
    for (int i = 0; i < kFields; ++i) {
        body += bench::cat({i == 0 ? "" : "&", field_names[i], "=value%20", std::to_string(i)});
    }
    return body;
}

sockaddr_un collector_address() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kCollectorPath, sizeof addr.sun_path - 1);
    return addr;
}

// Whether a collector of the machine's own is listening: the benchmark
// must neither take its place nor report to it.
bool collector_running() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = collector_address();
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return connected;
}

// A collector that takes every report and throws it away, on its own thread.
class Collector {
  public:
    Collector() {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = collector_address();
        unlink(kCollectorPath); // a socket file nobody listens on
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_, 128) != 0) {
            return;
        }
        ok_ = true;
        thread_ = std::thread([this] {
            char sink[4096];
            for (;;) {
                int client = accept(fd_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                while (read(client, sink, sizeof sink) > 0) {
                }
                close(client);
            }
        });
    }
    ~Collector() {
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
            if (thread_.joinable()) {
                thread_.join();
            }
            close(fd_);
            unlink(kCollectorPath);
        }
    }
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

// Descriptors 0 and 31 as a host sets them up, put back afterwards.
class HostDescriptors {
  public:
    explicit HostDescriptors(const std::string &body) {
        saved_stdin_ = dup(0);
        int body_fd = memfd_create("body", 0);
        ssize_t n = write(body_fd, body.data(), body.size());
        ok_ = n == static_cast<ssize_t>(body.size()) && dup2(body_fd, 0) == 0;
        close(body_fd);
        int null_fd = open("/dev/null", O_WRONLY);
        ok_ = ok_ && dup2(null_fd, kClientFd) == kClientFd;
        close(null_fd);
    }
    ~HostDescriptors() {
        close(kClientFd);
        dup2(saved_stdin_, 0);
        close(saved_stdin_);
    }
    HostDescriptors(const HostDescriptors &) = delete;
    HostDescriptors &operator=(const HostDescriptors &) = delete;
    bool ok() const { return ok_; }

  private:
    int saved_stdin_ = -1;
    bool ok_ = false;
};

void whole_request(benchmark::State &state, bool with_collector) {
    cgi_main_fn entry = module_main();
    std::string body = request_body();
    if (collector_running()) {
        state.SkipWithError("a collector is already listening on /tmp/func_stat");
        return;
    }
    std::optional<Collector> collector;
    if (with_collector) {
        collector.emplace();
        if (!collector->ok()) {
            state.SkipWithError("cannot listen on /tmp/func_stat");
            return;
        }
    }
    HostDescriptors fds(body);
    if (entry == nullptr || !fds.ok()) {
        state.SkipWithError("cannot set up the request");
        return;
    }
    setenv("CUR_USER_PERM", "0", 1);
    setenv("CUR_USER_NAME", "admin", 1);
    setenv("LOG_IP", "192.168.1.100", 1);
    char path[] = "/cgi-bin/bench.cgi";
    char *argv[] = {path, nullptr};
    for (auto _ : state) {
        lseek(0, 0, SEEK_SET);
        entry(1, argv);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("request/main/no-collector", whole_request, false);
    benchmark::RegisterBenchmark("request/main/collector", whole_request, true);
    return true;
}();

} // namespace
