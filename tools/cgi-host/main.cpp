// SPDX-License-Identifier: MIT
// cgi-host: the router's web server on a workstation. civetweb serves the
// pages and reads the requests; every /cgi-bin/ request runs through the
// module in a child of the launcher (launcher.h says why a launcher).
#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector.h"
#include "command_line.h"
#include "digest_auth.h"
#include "connection_watch.h"
#include "find_beside.h"
#include "host_reply.h"
#include "launcher.h"
#include "options.h"
#include "server.h"
#include "process_tools.h"
#include "supervisor.h"
#include "temporary_directory.h"
#include "users.h"

namespace fs = std::filesystem;

namespace cgihost {
namespace {

// What this run has set up that exit() would leave behind: the working
// directory, and a collector that would go on listening on its socket.
// fail() undoes it, the newest first.
std::vector<std::function<void()>> &undo_on_fail() {
    static std::vector<std::function<void()>> steps;
    return steps;
}

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "cgi-host: %s\n", message.c_str());
    std::vector<std::function<void()>> &steps = undo_on_fail();
    while (!steps.empty()) {
        std::function<void()> step = std::move(steps.back());
        steps.pop_back();
        step();
    }
    std::exit(1);
}

// Descriptors 0 to 2 open, so that no socket or file of ours is ever taken
// for one of them.
void ensure_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd != fd) {
                fail("cannot open /dev/null");
            }
        }
    }
}

// A private directory for the working copy of the pages and their backup,
// removed when cgi-host ends.
class WorkDir {
  public:
    WorkDir() {
        if (!cgitools::make_temporary_directory("cgi-host-XXXXXX", path_)) {
            fail("cannot make a working directory: " + std::string(std::strerror(errno)));
        }
        undo_on_fail().push_back([this] { remove(); });
    }
    ~WorkDir() { remove(); }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    void remove() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

    std::string path_;
};

std::string real_directory(const std::string &path, const char *what) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        fail(std::string(what) + " " + path + " is not a directory");
    }
    return resolved;
}

std::string document_root(const Options &o, const WorkDir &work) {
    if (o.root) {
        return real_directory(*o.root, "--root");
    }
    std::string pages = cgitools::find_beside("web", CGI_BIN_TO_DATA);
    if (pages.empty()) {
        fail("the bundled demo pages are missing; give --root DIR");
    }
    std::string root = work.path() + "/www";
    std::error_code ec;
    fs::copy(pages, root, fs::copy_options::recursive, ec);
    if (ec) {
        fail("cannot copy the demo pages: " + ec.message());
    }
    return real_directory(root, "the working copy");
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void load_users(const Options &o, HostContext &host) {
    UsersFile file = parse_users(read_text(*o.users_file), o.realm);
    if (!file.error.empty()) {
        fail(*o.users_file + ": " + file.error);
    }
    host.digest = std::make_unique<DigestAuth>(o.realm, file.users, o.nonce_lifetime_ms);
    for (const User &u : file.users) {
        host.users[u.name] = Identity{u.name, u.perm, u.check_type};
    }
}

// civetweb's listening_ports text for ADDR:PORT or PORT; loopback tells
// whether the address is in 127.0.0.0/8.
std::string listening_port(const std::string &listen, bool &loopback) {
    size_t colon = listen.rfind(':');
    std::string address = colon == std::string::npos ? "127.0.0.1" : listen.substr(0, colon);
    std::string port = colon == std::string::npos ? listen : listen.substr(colon + 1);
    in_addr addr{};
    bool port_ok = port.size() <= 5 && cgitools::read_number<unsigned>(port, 0, 65535).has_value();
    if (inet_pton(AF_INET, address.c_str(), &addr) != 1 || !port_ok) {
        usage_error("--listen wants an IPv4 address and a port, such as 127.0.0.1:8080, not '" +
                    listen + "'");
    }
    loopback = (ntohl(addr.s_addr) >> 24) == 127;
    return address + ":" + port;
}

void block_signals(sigset_t &set) {
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD}) {
        sigaddset(&set, sig);
    }
    // Blocked here, before any thread starts, so that every thread inherits
    // the mask and only the main thread takes them, with sigwait: it reaps
    // the host's processes and starts them again.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// mg_stop waits for civetweb's listening thread, which notices the stop
// only when its poll ends: up to two seconds without a connection. Connect
// until it has, so that stopping takes milliseconds.
void stop_civetweb(mg_context *ctx, const std::string &address, int port) {
    std::atomic<bool> stopped{false};
    std::thread waker([&] {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address == "0.0.0.0" ? "127.0.0.1" : address.c_str(), &addr.sin_addr);
        while (!stopped) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Whether it connects or not, the listening thread's poll ends.
            (void)connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    mg_stop(ctx);
    stopped = true;
    waker.join();
}

// Takes the signals until a stopping one, which it returns: SIGCHLD and
// due restarts go to the supervisor, SIGUSR1 to the collector.
int serve_signals(const sigset_t &signals, Supervisor &supervisor, const Collector &collector) {
    while (true) {
        int wait = supervisor.next_wait_ms();
        timespec timeout{wait / 1000, wait % 1000 * 1000000L};
        int sig = sigtimedwait(&signals, nullptr, wait < 0 ? nullptr : &timeout);
        if (sig < 0 && errno != EAGAIN && errno != EINTR) {
            return SIGTERM;
        }
        if (sig == SIGUSR1) {
            collector.summary();
        } else if (sig == SIGCHLD || (sig < 0 && errno == EAGAIN)) {
            supervisor.check();
        } else if (sig > 0) {
            return sig;
        }
    }
}

// civetweb's callbacks for the watch over connections; the context's user
// data is the host.
ConnectionWatch &watch_of(const mg_connection *conn) {
    return *static_cast<HostContext *>(mg_get_user_context_data(conn))->watch;
}

int watched_begin_request(mg_connection *conn) {
    watch_of(conn).begin(conn);
    return begin_request(conn);
}

void end_request(const mg_connection *conn, int) {
    watch_of(conn).end(conn);
}

void connection_close(const mg_connection *conn) {
    watch_of(conn).close(conn);
}

// The listening address, checked against how requests are to be served.
std::string checked_ports(const Options &o) {
    bool loopback = false;
    std::string ports = listening_port(o.listen, loopback);
    if (!o.users_file && !loopback) {
        fail("without --users every request runs as '" + o.user +
             "': listen on a loopback address (127.x.x.x) or give --users FILE");
    }
    if (o.user.empty() || o.user.size() > kMaxUserName) {
        usage_error("--user must be 1 to 31 characters");
    }
    return ports;
}

// What every request handler reads: the pages, the limits, the users and
// the gate.
void make_host_context(const Options &o, const std::string &ports, const WorkDir &work,
                       HostContext &host) {
    host.root = document_root(o, work);
    host.max_body = o.max_body;
    host.cgi_timeout_ms = o.cgi_timeout_ms;
    host.timeout_ms = o.timeout_ms;
    host.body_memory = o.body_memory;
    host.identity = Identity{o.user, o.perm, o.check_type};
    if (o.users_file) {
        load_users(o, host);
    }
    host.gate.own_names_only = !o.users_file;
    host.gate.address = ports.substr(0, ports.rfind(':'));
    host.gate.port = std::stoi(ports.substr(ports.rfind(':') + 1));
    // set_style.cgi installs into the served pages; children inherit these.
    std::string backup = o.style_backup.value_or(work.path() + "/www.bak");
    setenv("CGI_STYLE_LIVE_DIR", host.root.c_str(), 1);
    setenv("CGI_STYLE_BACKUP_DIR", backup.c_str(), 1);
}

void start_collector(const Options &o, Collector &collector) {
    if (!o.collector) {
        return;
    }
    std::string program = o.collector_program.value_or(cgitools::find_beside("func-statd", ""));
    std::string message;
    bool started = collector.start(program.empty() ? "func-statd" : program, message);
    std::fprintf(stderr, "cgi-host: %s%s\n", started ? "" : "no statistics: ", message.c_str());
    undo_on_fail().push_back([&collector] { collector.stop(); });
}

// From the main thread, which outlives every other: the launcher ends with
// the thread that started it.
void start_launcher(const Options &o, Launcher &launcher) {
    std::string handlers =
        o.handlers.value_or(cgitools::find_beside("libcgihandlers.so", CGI_BIN_TO_LIB));
    std::string module = cgitools::find_beside(CGI_MODULE_SONAME, CGI_BIN_TO_LIB);
    std::string program = cgitools::find_beside("cgi-launcher", "", X_OK);
    std::string error;
    if (handlers.empty()) {
        fail("the demonstration handlers are missing; give --handlers LIB.so");
    }
    if (program.empty()) {
        fail("cgi-launcher is missing: it is installed beside cgi-host");
    }
    if (!launcher.start(program, handlers, module.empty() ? CGI_MODULE_SONAME : module, error)) {
        fail(error);
    }
}

WatchLimits watch_limits(const Options &o) {
    WatchLimits limits;
    limits.threads = o.threads;
    limits.per_address = o.per_address;
    limits.deadline_ms = o.deadline_ms.value_or(2 * o.timeout_ms);
    limits.min_rate = o.min_rate;
    return limits;
}

mg_context *start_civetweb_context(const Options &o, const std::string &ports, HostContext &host) {
    std::string threads = std::to_string(o.threads);
    std::string timeout = std::to_string(o.timeout_ms);
    // clang-format off
    const char *civetweb_options[] = {
        "listening_ports", ports.c_str(),
        "document_root", host.root.c_str(),
        "num_threads", threads.c_str(),
        // Accepted connections wait where the watch sees them, and a burst
        // of connections finds room in the kernel's queue.
        "connection_queue", threads.c_str(),
        "listen_backlog", "1024",
        "request_timeout_ms", timeout.c_str(),
        "enable_keep_alive", "yes",
        "keep_alive_timeout_ms", "2000",
        // Small replies leave at once instead of waiting on the client's ACK.
        "tcp_nodelay", "1",
        // Files go out through civetweb's own writes, which count every
        // byte for the request log; with sendfile it counts the header only.
        "allow_sendfile_call", "no",
        // Nothing under the root runs: an uploaded web style is pages only.
        "cgi_pattern", "",
        "ssi_pattern", "",
        "enable_directory_listing", "no",
        "index_files", "index.html,index.htm",
        "extra_mime_types", ".gz=application/gzip",
        // No cross-origin reads of the replies; a new web style shows at once.
        "access_control_allow_origin", "",
        "static_file_max_age", "0",
        // Files are what they claim to be, and no other site's page may
        // show the pages in a frame (to make clicks on them its own).
        "additional_header",
        "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'self'",
        "authentication_domain", o.realm.c_str(),
        "enable_auth_domain_check", "no",
        nullptr};
    // clang-format on
    mg_callbacks callbacks{};
    callbacks.begin_request = watched_begin_request;
    callbacks.end_request = end_request;
    callbacks.connection_close = connection_close;
    callbacks.http_error = send_error_reply;
    callbacks.log_access = log_access;
    callbacks.log_message = log_message;
    mg_init_library(0);
    mg_context *ctx = mg_start(&callbacks, &host, civetweb_options);
    if (ctx == nullptr) {
        fail("cannot serve on " + ports);
    }
    return ctx;
}

// civetweb serving, and the port it listens on.
int start_civetweb(const Options &o, const std::string &ports, HostContext &host,
                   mg_context *&ctx) {
    ctx = start_civetweb_context(o, ports, host);
    mg_set_request_handler(ctx, "/cgi-bin/", handle_cgi, &host);
    mg_set_request_handler(ctx, "/", handle_static, &host);
    if (host.digest) {
        mg_set_auth_handler(ctx, "/", check_digest, host.digest.get());
    }
    mg_server_port port{};
    mg_get_server_ports(ctx, 1, &port);
    host.gate.port = port.port;
    host.watch->watch_port(static_cast<unsigned>(port.port));
    std::printf("cgi-host: serving http://%s:%d/ from %s\n", host.gate.address.c_str(), port.port,
                host.root.c_str());
    std::fflush(stdout);
    return port.port;
}

// The requests under way are given up, then civetweb, the launcher with
// its children and the collector end, and whatever else is left.
void stop(int sig, const HostContext &host, mg_context *ctx, int port, Launcher &launcher,
          Collector &collector) {
    std::fprintf(stderr, "cgi-host: stopping (%s)\n", strsignal(sig));
    uint64_t one = 1;
    ssize_t ignored = write(host.stop_fd, &one, sizeof one);
    (void)ignored;
    stop_civetweb(ctx, host.gate.address, port);
    mg_exit_library();
    launcher.stop();
    collector.stop();
    end_all_children();
    close(host.stop_fd);
}

} // namespace
} // namespace cgihost

int main(int argc, char **argv) {
    using namespace cgihost;
    ensure_standard_descriptors();
    // glibc would give each new thread a malloc arena of its own, up to 8
    // per processor, and each keeps what its threads freed: with hundreds of
    // workers the resident memory would grow for long after the start.
    mallopt(M_ARENA_MAX, 8);
    Options o = parse_options(argc, argv);
    std::string ports = checked_ports(o);
    sigset_t signals;
    block_signals(signals);
    // What a request or the launcher leaves behind comes here, to be ended.
    become_subreaper();

    WorkDir work;
    HostContext host;
    make_host_context(o, ports, work, host);
    Collector collector;
    start_collector(o, collector);
    Launcher launcher;
    start_launcher(o, launcher);
    host.launcher = &launcher;
    host.stop_fd = eventfd(0, EFD_CLOEXEC);
    ConnectionWatch watch(watch_limits(o));
    host.watch = &watch;
    mg_context *ctx = nullptr;
    int port = start_civetweb(o, ports, host, ctx);

    Supervisor supervisor(launcher, collector);
    int sig = serve_signals(signals, supervisor, collector);
    stop(sig, host, ctx, port, launcher, collector);
    return 0;
}
