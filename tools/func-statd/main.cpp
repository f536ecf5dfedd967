// SPDX-License-Identifier: MIT
// func-statd: the statistics collector. Listens on the UNIX stream socket
// that the module reports each permitted request to, keeps a count and the
// last body size per CGI name, logs one line per report, and prints a
// summary table on SIGUSR1 and when it stops (SIGINT, SIGTERM).
//
// One thread serves every connection through poll with non-blocking
// sockets, so a report that arrives slowly holds up no other; the module
// connects, writes and closes, and never waits for anything from here.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <cgiruntime/host_contract.h>

#include "command_line.h"
#include "log_text.h"
#include "report.h"

namespace funcstat {
namespace {

constexpr const char *kUsage = R"(usage: func-statd [options]

The statistics collector of the CGI runtime module. Listens on a UNIX stream
socket for the report the module sends before each permitted request (the
CGI name and the request body), keeps a count and the last body size per CGI
name, and writes one line per report on standard output:

  func-statd: echo.cgi count=3 body=12

SIGUSR1 prints the summary table; SIGINT and SIGTERM print it and stop.

  --socket PATH   the socket to listen on (default /tmp/func_stat, where the
                  module reports); a stale socket there is replaced, a
                  listening one is left alone and func-statd exits with 3
  --quiet         no line per report, only the summary tables
  -h, --help      show this text
)";

constexpr size_t kMaxConnections = 1024;
// A connection that sends nothing for this long is dropped: the module
// writes its report at once.
constexpr auto kIdleLimit = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

struct Entry {
    uint64_t count = 0;
    uint32_t last_body = 0;
};

struct Connection {
    int fd;
    Clock::time_point last;
    ReportReader reader;
};

std::string printable(const std::string &name) {
    std::string out;
    cgihost::append_printable(out, name);
    return out.empty() ? "\"\"" : out;
}

void emit(const std::string &text) {
    ssize_t ignored = write(1, text.data(), text.size());
    (void)ignored;
}

class Collector {
  public:
    Collector(int listener, bool quiet) : listener_(listener), quiet_(quiet) {}

    void summary() const {
        uint64_t total = 0;
        for (const auto &[name, entry] : names_) {
            total += entry.count;
        }
        char line[512];
        std::snprintf(line, sizeof line, "func-statd: summary: %zu names, %llu reports\n",
                      names_.size(), static_cast<unsigned long long>(total));
        std::string text = line;
        std::snprintf(line, sizeof line, "func-statd:   %-32s %10s %10s\n", "name", "count",
                      "last body");
        text += line;
        for (const auto &[name, entry] : names_) {
            // A name may print four times longer than it is: padded, not cut.
            std::string shown = printable(name);
            shown.resize(std::max<size_t>(shown.size(), 32), ' ');
            std::snprintf(line, sizeof line, " %10llu %10u\n",
                          static_cast<unsigned long long>(entry.count), entry.last_body);
            text += "func-statd:   " + shown + line;
        }
        emit(text);
    }

    // Serves until a stopping signal arrives.
    void run(int signals) {
        std::vector<pollfd> fds;
        while (true) {
            fds.clear();
            fds.push_back({signals, POLLIN, 0});
            fds.push_back({listener_, POLLIN, 0});
            for (const Connection &c : connections_) {
                fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) {
                signalfd_siginfo info{};
                if (read(signals, &info, sizeof info) == sizeof info) {
                    summary();
                    if (info.ssi_signo != SIGUSR1) {
                        return;
                    }
                }
            }
            // Oldest first, in the order accepted: reports of consecutive
            // requests that wait together are counted in the order sent.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    serve(connections_[i - 2]);
                }
            }
            drop_finished();
            if (fds[1].revents != 0) {
                accept_all();
            }
        }
    }

  private:
    void accept_all() {
        while (true) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            if (connections_.size() >= kMaxConnections) {
                close(fd);
                continue;
            }
            connections_.push_back({fd, Clock::now(), ReportReader()});
        }
    }

    void serve(Connection &c) {
        char buffer[65536];
        while (true) {
            ssize_t n = read(c.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                c.last = Clock::now();
                return;
            }
            if (n <= 0) {
                if (!c.reader.at_boundary()) {
                    emit("func-statd: a report ended before its last byte\n");
                }
                finish(c);
                return;
            }
            bool ok = c.reader.feed({buffer, static_cast<size_t>(n)},
                                    [this](const ReportReader::Report &r) { count(r); });
            if (!ok) {
                emit("func-statd: a connection sent something that is not a report\n");
                finish(c);
                return;
            }
        }
    }

    void count(const ReportReader::Report &report) {
        Entry &entry = names_[report.name];
        ++entry.count;
        entry.last_body = report.body_length;
        if (!quiet_) {
            char tail[64];
            std::snprintf(tail, sizeof tail, " count=%llu body=%u\n",
                          static_cast<unsigned long long>(entry.count), entry.last_body);
            emit("func-statd: " + printable(report.name) + tail);
        }
    }

    // Closed now, removed from the list by drop_finished.
    static void finish(Connection &c) {
        close(c.fd);
        c.fd = -1;
    }

    // Removes the finished and the idle connections, keeping the order of
    // the rest.
    void drop_finished() {
        auto now = Clock::now();
        std::erase_if(connections_, [now](Connection &c) {
            if (c.fd >= 0 && now - c.last > kIdleLimit) {
                finish(c);
            }
            return c.fd < 0;
        });
    }

    int listener_;
    bool quiet_;
    std::vector<Connection> connections_;
    std::map<std::string, Entry> names_;
};

int listen_on(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "func-statd: the socket path is empty or too long\n");
        std::exit(2);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "func-statd: %s exists and is not a socket\n", path.c_str());
            std::exit(2);
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool taken = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(probe);
        if (taken) {
            std::fprintf(stderr, "func-statd: another collector listens on %s\n", path.c_str());
            std::exit(3);
        }
        unlink(path.c_str()); // left behind by a collector that is gone
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        std::fprintf(stderr, "func-statd: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

} // namespace
} // namespace funcstat

int main(int argc, char **argv) {
    using namespace funcstat;
    enum { kSocket = 256, kQuiet };
    static const option kLong[] = {
        {"socket", required_argument, nullptr, kSocket},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string path = CGI_COLLECTOR_PATH;
    bool quiet = false;
    int c;
    while ((c = cgitools::next_option("func-statd", argc, argv, "h", kLong)) != -1) {
        switch (c) {
        case kSocket:
            path = optarg;
            break;
        case kQuiet:
            quiet = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (optind < argc) {
        cgitools::usage_error("func-statd", std::string("unexpected argument: ") + argv[optind]);
    }

    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&set, sig);
    }
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signals = signalfd(-1, &set, SFD_CLOEXEC);

    int listener = listen_on(path);
    struct stat bound {};
    lstat(path.c_str(), &bound);
    std::printf("func-statd: listening on %s\n", path.c_str());
    std::fflush(stdout);

    Collector collector(listener, quiet);
    collector.run(signals);

    // Remove the socket only while it is still the one bound here.
    struct stat now {};
    if (lstat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino &&
        now.st_dev == bound.st_dev) {
        unlink(path.c_str());
    }
    close(listener);
    return 0;
}
