// SPDX-License-Identifier: MIT
// Running cgi-host as a test's server, and the clients that talk to it: libcurl
// for well-formed requests, a plain socket for the ones a client library
// would not send.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace hosttest {

// Seconds on the steady clock since start.
double seconds_since(std::chrono::steady_clock::time_point start);

// cgi-host on a free loopback port, for the object's life.
class HostProcess {
  public:
    explicit HostProcess(std::vector<std::string> args);
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    std::string url(std::string_view path = "") const { return base_ + std::string(path); }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Everything cgi-host and its collector wrote on stdout and stderr so far.
    std::string output() const;
    // Waits until the output holds text; false after timeout_ms.
    bool wait_for_output(std::string_view text, int timeout_ms = 10000) const;
    // Sends sig and waits for the exit; the exit status, or -1 when it did
    // not end within timeout_ms (it is then killed).
    int stop(int sig = SIGTERM, int timeout_ms = 10000);
    double stop_seconds() const { return stop_seconds_; }

  private:
    void read_output();

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::thread reader_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::string output_;
    std::string base_;
    int port_ = 0;
    double stop_seconds_ = 0;
};

struct Request {
    std::string method = "POST";
    std::optional<std::string> body;
    std::string content_type = "application/x-www-form-urlencoded";
    std::vector<std::string> headers;
    // A multipart/form-data upload: (field name, file path) and text fields.
    std::optional<std::pair<std::string, std::string>> file;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::pair<std::string, std::string>> digest; // user, password
    long timeout_ms = 30000;
};

struct Response {
    long status = 0;  // 0 when no reply came
    std::string head; // status line and headers, as they arrived
    std::string body;
    std::string raw() const { return head + body; }
    std::string error; // libcurl's, when the exchange failed
};

Response http(const std::string &url, const Request &request = {});

// Connects to the host's port; -1 on failure.
int connect_to(int port);
// Sends all of text on fd.
bool send_text(int fd, std::string_view text);
// Sends bytes on a new connection, then reads until the server closes it or
// timeout_ms pass; what arrived, with closed telling which ended the read.
struct Exchange {
    std::string received;
    bool closed = false;
};
Exchange exchange(int port, std::string_view bytes, int timeout_ms = 5000);
// Reads from fd until the peer closes or timeout_ms pass.
Exchange read_until_closed(int fd, int timeout_ms);

// Processes under pid (children, theirs, ...), zombies left out.
std::vector<pid_t> descendants(pid_t pid);
// How many descriptors pid has open.
int open_descriptors(pid_t pid);
// The resident set of pid, in KiB (VmRSS).
long rss_kib(pid_t pid);
// The memory that root and the processes under it hold, in KiB: their share
// of the anonymous pages (Pss_Anon, so that what a fork shares counts once)
// and the shared-memory files (memfd) they hold open, each file once
// however many hold it. What other processes of the machine do counts for
// nothing.
long tree_memory_kib(pid_t root);

// A scratch directory under the test's /tmp, removed afterwards.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::filesystem::path &path() const { return path_; }
    // Writes text to name inside, making the directories on the way.
    std::filesystem::path write(const std::string &name, const std::string &text) const;

  private:
    std::filesystem::path path_;
};

} // namespace hosttest
