// SPDX-License-Identifier: MIT
// cgi-host keeping its processes: a launcher or collector that dies is
// replaced, what a request starts ends with it, and a collector that the
// module will not report to is named.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "host_fixture.h"

namespace {

using hosttest::HostProcess;
using hosttest::http;
using hosttest::Request;
using hosttest::Response;
using Clock = std::chrono::steady_clock;

Request post(std::string body) {
    Request r;
    r.body = std::move(body);
    return r;
}

std::string member(const std::string &json, const std::string &name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) {
        return m[1];
    }
    return "<absent>";
}

std::string command_of(pid_t pid) {
    std::string comm = cgitest::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    return comm.substr(0, comm.find('\n'));
}

// The direct children of pid named command, from every thread's list.
std::vector<pid_t> children_named(pid_t pid, const std::string &command) {
    std::vector<pid_t> found;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    while (dirent *t = dir != nullptr ? readdir(dir) : nullptr) {
        std::ifstream list(tasks + "/" + t->d_name + "/children");
        long child;
        while (list >> child) {
            if (command_of(static_cast<pid_t>(child)) == command) {
                found.push_back(static_cast<pid_t>(child));
            }
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return found;
}

// Waits up to timeout_ms for every pid to be gone or, when zombies_too,
// at least dead.
bool all_end_within(const std::vector<pid_t> &pids, int timeout_ms, bool zombies_too = false) {
    auto start = Clock::now();
    while (true) {
        bool all = true;
        for (pid_t pid : pids) {
            std::string stat =
                cgitest::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
            all = all && (stat.empty() || (zombies_too && stat.find(") Z ") != std::string::npos));
        }
        if (all || hosttest::seconds_since(start) * 1000 > timeout_ms) {
            return all;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// ------------------------------------------------------------ restarts

// Sends a nap.cgi request on a connection of its own.
int send_nap(int port, const std::string &body) {
    int fd = hosttest::connect_to(port);
    hosttest::send_text(fd, "POST /cgi-bin/nap.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
    return fd;
}

// How soon a dead launcher or collector serves again: at most the restart
// pace (1 s) after its last start, against the seconds of a host that
// noticed the death only through a request's timeout. The rest is room
// for a machine with every processor busy.
constexpr double kRestartedWithin = 4.0;

TEST(HostRestarts, NewLauncherServesWithinMomentsOfTheOldOnesDeath) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    // Twice: the second death comes less than the restart pace after the
    // first start.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<pid_t> launchers = children_named(host.pid(), "cgi-launcher");
        ASSERT_EQ(launchers.size(), 1u) << host.output();
        const pid_t old = launchers[0];
        // A request in flight: its child has sent the status line and its pid.
        int in_flight = send_nap(host.port(), "ms=60000");
        std::string received;
        for (int i = 0; i < 100 && member(received, "pid") == "<absent>"; ++i) {
            received += hosttest::read_until_closed(in_flight, 50).received;
        }
        const std::vector<pid_t> before = hosttest::descendants(host.pid());
        ASSERT_EQ(before.size(), 2u) << "the launcher and the request's child";
        // A request that waits for the launcher, stopped before it could take it.
        ASSERT_EQ(kill(old, SIGSTOP), 0);
        int waiting = send_nap(host.port(), "ms=1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        ASSERT_EQ(kill(old, SIGKILL), 0);
        auto killed = Clock::now();
        auto rest = hosttest::read_until_closed(in_flight, 5000);
        close(in_flight);
        EXPECT_TRUE(rest.closed);
        EXPECT_LT(hosttest::seconds_since(killed), kRestartedWithin);
        EXPECT_EQ(rest.received.find("slept"), std::string::npos);
        auto served = hosttest::read_until_closed(waiting, 5000);
        close(waiting);
        EXPECT_EQ(member(served.received, "slept"), "1") << served.received;

        Response r = http(host.url("cgi-bin/nap.cgi"), post("ms=0"));
        EXPECT_EQ(member(r.body, "slept"), "0") << host.output();
        EXPECT_LT(hosttest::seconds_since(killed), kRestartedWithin);
        EXPECT_TRUE(all_end_within(before, 1000)) << "the old launcher or its child is left";
        EXPECT_TRUE(host.wait_for_output("the launcher (pid " + std::to_string(old) +
                                         ") was killed by signal 9"))
            << host.output();
    }
    EXPECT_EQ(count(host.output(), "cgi-host: started a new launcher (pid "), 2u) << host.output();
}

TEST(HostRestarts, CollectorThatDiesIsStartedAgainAndCounts) {
    HostProcess host({});
    ASSERT_TRUE(host.wait_for_output("func-statd: listening on /tmp/func_stat")) << host.output();
    std::vector<pid_t> collectors = children_named(host.pid(), "func-statd");
    ASSERT_EQ(collectors.size(), 1u) << host.output();

    ASSERT_EQ(kill(collectors[0], SIGKILL), 0);
    auto killed = Clock::now();
    for (int i = 0; i < 1000 && count(host.output(), "func-statd: listening on") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(hosttest::seconds_since(killed), kRestartedWithin);
    EXPECT_TRUE(all_end_within({collectors[0]}, 1000)) << "the dead collector is not reaped";
    std::vector<pid_t> now = children_named(host.pid(), "func-statd");
    ASSERT_EQ(now.size(), 1u) << host.output();
    EXPECT_NE(now[0], collectors[0]);

    EXPECT_EQ(http(host.url("cgi-bin/echo.cgi"), post("a=1")).status, 200);
    EXPECT_TRUE(host.wait_for_output("func-statd: echo.cgi count=1 body=3\n")) << host.output();
    EXPECT_EQ(host.stop(), 0);
    EXPECT_NE(host.output().find("func-statd: summary: 1 names, 1 reports"), std::string::npos)
        << host.output();
}

// ------------------------------------------------------------ what a request leaves

// The handler's two sleepers: one in its group, one in a session of its own.
std::vector<pid_t> sleepers_of(const std::string &reply) {
    std::vector<pid_t> pids;
    for (const char *name : {"group", "session"}) {
        pid_t pid = std::atoi(member(reply, name).c_str());
        if (pid > 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Whatever the host leaves behind must not outlive the test either.
void kill_all(const std::vector<pid_t> &pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
    }
}

TEST(HostRequestProcesses, NothingARequestStartedOutlivesItsReply) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    Response r = http(host.url("cgi-bin/leave_sleepers.cgi"), post(""));
    std::vector<pid_t> sleepers = sleepers_of(r.body);
    ASSERT_EQ(sleepers.size(), 2u) << r.body;
    EXPECT_TRUE(all_end_within(sleepers, 1000)) << r.body;
    // The launcher alone is left.
    for (int i = 0; i < 100 && hosttest::descendants(host.pid()).size() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(hosttest::descendants(host.pid()).size(), 1u);
    kill_all(sleepers);
}

TEST(HostRequestProcesses, NothingARequestStartedOutlivesTheHost) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    int fd = hosttest::connect_to(host.port());
    ASSERT_TRUE(hosttest::send_text(fd, "POST /cgi-bin/leave_sleepers.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Length: 8\r\n\r\nms=60000"));
    // The handler sends the pids, then sleeps on.
    std::string received;
    for (int i = 0; i < 200 && member(received, "session") == "<absent>"; ++i) {
        received += hosttest::read_until_closed(fd, 50).received;
    }
    std::vector<pid_t> left = sleepers_of(received);
    ASSERT_EQ(left.size(), 2u) << received;
    for (pid_t pid : hosttest::descendants(host.pid())) {
        left.push_back(pid); // the launcher and the child too
    }

    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
    close(fd);
    // Ended by the time cgi-host has; whoever inherits the dead may take a
    // moment to reap them.
    EXPECT_TRUE(all_end_within(left, 0, true));
    kill_all(left);
}

// ------------------------------------------------------------ whose collector

// A listener on /tmp/func_stat that someone else runs: bound as root, then
// listening as nobody, whose credentials the socket reports to whoever
// connects.
class ForeignListener {
  public:
    ForeignListener() {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr = cgitest::collector_address();
            unlink(addr.sun_path); // a socket left by a collector that was killed
            char ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                      setgid(65534) == 0 && setuid(65534) == 0 && listen(fd, 64) == 0;
            ssize_t ignored = write(ready[1], &ok, 1);
            (void)ignored;
            pause();
            _exit(0);
        }
        close(ready[1]);
        char ok = 0;
        listening_ = read(ready[0], &ok, 1) == 1 && ok != 0;
        close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(cgitest::collector_address().sun_path);
    }
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;
    bool listening() const { return listening_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

TEST(HostCollectorOwner, SaysThatSomeoneElsesCollectorGetsNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    ForeignListener foreign;
    ASSERT_TRUE(foreign.listening());
    HostProcess host({});
    std::string out = host.output();
    EXPECT_NE(out.find("cgi-host: no statistics: the collector listening on /tmp/func_stat (pid " +
                       std::to_string(foreign.pid()) + ") runs as uid 65534"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("neither root nor cgi-host's uid 0"), std::string::npos) << out;
    EXPECT_NE(out.find("the module sends it nothing, so no request is counted"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("using the collector already listening"), std::string::npos) << out;
    // The requests are served all the same.
    EXPECT_EQ(http(host.url("cgi-bin/echo.cgi"), post("a=1")).status, 200);
}

} // namespace
