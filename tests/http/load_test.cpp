// SPDX-License-Identifier: MIT
// cgi-host under load: many requests on many connections at once, of every
// kind the pages send, each reply compared with the module's own for that
// request; afterwards nothing is left behind and memory has not grown.
// CGI_LOAD_REQUESTS sets the number of requests of each run (default 2000,
// the test command's short form; scripts/load runs the full load), and
// CGI_LOAD_REPORT names a file that gets a Markdown row of figures per run.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "host_fixture.h"
#include "load_client.h"

namespace fs = std::filesystem;

namespace {

using hosttest::HostProcess;
using hosttest::rss_kib;
using hosttest::Scratch;

constexpr const char *kUsers = "admin:cgi-host:6052311fa5054b1af4c33cca795953f0:0:0\n"
                               "guest:cgi-host:59dbfef57cdbf911c5ac87083cdf8564:1:0\n";
// The users of kUsers: name, password, perm.
struct Who {
    const char *user;
    const char *password;
    const char *perm;
};
constexpr Who kAdmin{"admin", "admin load", "0"};
constexpr Who kGuest{"guest", "guest load", "1"};
constexpr const char *kRuleBody =
    "protocol=tcp&start_port=80&timer_enable=0&user_type=1&wan_host_flag=all";
constexpr const char *kRuleJson =
    R"({"protocol":"udp","start_port":"53","end_port":"54","timer_enable":"0","user_type":"1",)"
    R"("lan_host_flag":"host","lan_host_ip":"192.168.1.7","wan_host_flag":"all"})";
const std::string kSampleStyle = CGI_WEB_DIR "/sample-style.tar.gz";

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, so the host's RSS says
// nothing in that build; its leak check when the host ends does.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif
// What the host's allocators may still take up once warm (a run of 400,000
// requests settles about 200 KiB above its first tenth).
constexpr long kRssSlackKib = 1024;

size_t requested_load() {
    const char *text = std::getenv("CGI_LOAD_REQUESTS");
    long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 2000;
}

// CGI_LOAD_SLOW=N: the load runs while N slow clients from other loopback
// addresses trickle their requests (headers and bodies, half each).
size_t slow_clients() {
    const char *text = std::getenv("CGI_LOAD_SLOW");
    long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A request of the mix, with what the module sends for it through cgi-call:
// the body on descriptor 0 as the host puts it, the user and the client as
// the host sets them.
loadtest::Case request(const Who &who, std::string label, std::string path, std::string body,
                       bool reported, std::string type = "application/x-www-form-urlencoded") {
    loadtest::Case c;
    c.label = std::move(label);
    c.path = std::move(path);
    c.user = who.user;
    c.password = who.password;
    c.body = std::move(body);
    c.content_type = std::move(type);
    c.reported = reported;
    c.expected = cgitest::run_program({CGI_CALL_PATH, "--on-stdin", "--user", c.user, "--perm",
                                       who.perm, "--ip", "127.0.0.1", c.path, c.body})
                     .out;
    return c;
}

// The sample style's upload, with the module's answer when it installs it.
loadtest::Case upload(const Scratch &scratch) {
    loadtest::Case c;
    c.label = "set_style.cgi, the sample style";
    c.path = "/cgi-bin/set_style.cgi";
    c.user = kAdmin.user;
    c.password = kAdmin.password;
    c.upload_file = kSampleStyle;
    c.reported = true;
    fs::create_directories(scratch.path() / "live");
    fs::create_directories(scratch.path() / "backup");
    c.expected = cgitest::run_program({CGI_CALL_PATH, "--upload", kSampleStyle, "--style-live",
                                       (scratch.path() / "live").string(), "--style-backup",
                                       (scratch.path() / "backup").string(), c.path})
                     .out;
    return c;
}

loadtest::Plan mix(const Scratch &scratch) {
    loadtest::Plan plan;
    plan.cases = {
        request(kAdmin, "echo.cgi", "/cgi-bin/echo.cgi", "a=1&b=x%20y", true),
        request(kAdmin, "rule_check.cgi, URL-encoded", "/cgi-bin/rule_check.cgi", kRuleBody, true),
        request(kGuest, "rule_check.cgi, JSON", "/cgi-bin/rule_check.cgi", kRuleJson, true,
                "application/json"),
        request(kGuest, "whoami.cgi", "/cgi-bin/whoami.cgi", "", true),
        request(kGuest, "admin_echo.cgi, refused by the gate", "/cgi-bin/admin_echo.cgi", "a=1",
                false),
        request(kGuest, "nothing.cgi, not implemented", "/cgi-bin/nothing.cgi", "", false),
    };
    plan.upload = upload(scratch);
    return plan;
}

std::set<std::string> tmp_entries() {
    std::set<std::string> names;
    DIR *dir = opendir("/tmp");
    while (dirent *e = dir != nullptr ? readdir(dir) : nullptr) {
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") {
            names.insert(e->d_name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return names;
}

std::string listed(const std::set<std::string> &names) {
    std::string out;
    for (const std::string &n : names) {
        out += n + " ";
    }
    return out;
}

std::string command_of(pid_t pid) {
    std::string comm = cgitest::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    return comm.substr(0, comm.find('\n'));
}

// What the host holds: its processes, descriptors and memory.
struct Holdings {
    std::vector<pid_t> processes; // everything under cgi-host
    pid_t launcher = -1;
    int host_fds = 0;
    int launcher_fds = 0;
    long host_rss_kib = 0;
    long launcher_rss_kib = 0;
};

Holdings holdings(const HostProcess &host) {
    Holdings h;
    h.processes = hosttest::descendants(host.pid());
    std::sort(h.processes.begin(), h.processes.end());
    for (pid_t pid : h.processes) {
        // The first one: helpers and children have the launcher's name too.
        if (h.launcher < 0 && command_of(pid) == "cgi-launcher") {
            h.launcher = pid;
        }
    }
    h.host_fds = hosttest::open_descriptors(host.pid());
    h.launcher_fds = hosttest::open_descriptors(h.launcher);
    h.host_rss_kib = rss_kib(host.pid());
    h.launcher_rss_kib = rss_kib(h.launcher);
    return h;
}

// Waits until the host is down to its idle processes (the launcher, and
// the collector when it runs) and, when given, the descriptors it held
// before: the helpers have ended, the children are reaped, the connections
// are closed. What it then holds.
Holdings settled(const HostProcess &host, size_t idle_processes, const Holdings *before = nullptr) {
    Holdings now = holdings(host);
    for (int i = 0; i < 500; ++i) {
        bool fds_back = before == nullptr || (now.host_fds <= before->host_fds &&
                                              now.launcher_fds <= before->launcher_fds);
        if (now.processes.size() == idle_processes && fds_back) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = holdings(host);
    }
    return now;
}

// What the host said of its own accord, without the request log: the
// connections it dropped and why, the children it gave up on.
std::string host_lines(const std::string &output) {
    std::string said;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cgi-host: ", 0) == 0) {
            said += line + '\n';
        }
    }
    return said;
}

// The count in the collector's last summary table.
long collector_reports(const std::string &output) {
    static const std::regex summary(R"(func-statd: summary: \d+ names, (\d+) reports)");
    long reports = -1;
    for (std::sregex_iterator it(output.begin(), output.end(), summary), end; it != end; ++it) {
        reports = std::stol((*it)[1]);
    }
    return reports;
}

// Counts, in the whole lines of output from offset on, the collector's
// lines for the reports it has counted ("func-statd: NAME count=N ...");
// the offset where the next call goes on.
size_t count_report_lines(const std::string &output, size_t offset, size_t &lines) {
    static const std::regex line(R"(^func-statd: \S+ count=\d+)");
    for (size_t end = output.find('\n', offset); end != std::string::npos;
         offset = end + 1, end = output.find('\n', offset)) {
        lines += std::regex_search(output.begin() + static_cast<long>(offset),
                                   output.begin() + static_cast<long>(end), line);
    }
    return offset;
}

// Until the collector has counted every report sent, so that the summary
// it prints as the host stops holds them all however late the collector
// ran on a busy machine: it prints the table without reading what still
// waits on its socket. Every report was on that socket before its request
// was answered, so once the lines stop coming the collector has read them
// all; 30 s without one, while the collector takes a report in well under
// a millisecond, is that on a machine however busy. The lines seen.
size_t wait_for_reports(const HostProcess &host, size_t reports) {
    size_t lines = 0;
    size_t offset = count_report_lines(host.output(), 0, lines);
    for (int quiet_rounds = 0; lines < reports && quiet_rounds < 3000; ++quiet_rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t before = lines;
        offset = count_report_lines(host.output(), offset, lines);
        if (lines != before) {
            quiet_rounds = 0;
        }
    }
    return lines;
}

// How many of due reports the collector may miss. The module gives up a
// report that it cannot hand over within 50 ms, so that a stuck collector
// never holds the web server's requests; on a machine with every processor
// busy a request's process is now and then kept waiting that long, and a
// few reports in a thousand are not sent (up to 4 of 1542 in 32 runs of
// this test beside a busy loop per processor; none in 32 such runs of a
// module given 5 s). One in a hundred is room for that and still catches a
// collector or a host that loses reports; a refused request counted, or
// one counted twice, shows as more than due.
size_t reports_the_module_may_skip(size_t due) {
    return due / 100;
}

// One row of the full run's table, when CGI_LOAD_REPORT names a file.
void report_row(bool collector, const loadtest::Result &r, size_t uploads,
                const std::vector<long> &rss, const Holdings &start, const Holdings &end,
                size_t tmp_left, long reports, size_t permitted) {
    const char *path = std::getenv("CGI_LOAD_REPORT");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const std::string counted =
        collector ? std::to_string(reports) + " of " + std::to_string(permitted) : "—";
    char line[1024];
    std::snprintf(line, sizeof line,
                  "| %s | %zu | %zu | %zu | %.0f | %.1f / %.1f / %.1f | %ld → %ld (%+ld) | %d → %d "
                  "| %zu → %zu | %zu | %s |\n",
                  collector ? "collector listening" : "no collector", r.right + r.failed, uploads,
                  r.failed, static_cast<double>(r.right) / r.seconds, r.percentile(50),
                  r.percentile(90), r.percentile(99), rss.front(), rss.back(),
                  rss.back() - rss.front(), start.host_fds + start.launcher_fds,
                  end.host_fds + end.launcher_fds, start.processes.size(), end.processes.size(),
                  tmp_left, counted.c_str());
    std::ofstream(path, std::ios::app) << line;
}

void run_load(bool collector) {
    Scratch scratch;
    const fs::path users = scratch.write("users", kUsers);
    loadtest::Plan plan = mix(scratch);
    const std::set<std::string> tmp_before = tmp_entries();

    // Workers for the load's connections and a few more: the memory check
    // compares the host after the warm-up with the host at the end, and a
    // worker that serves its first request late in the run (one of the
    // default's hundreds) adds the first pages of its stack, which is not
    // growth. With every worker taken the host would close connections idle
    // between requests to make room, under a client about to reuse one.
    std::vector<std::string> args = {"--users", users.string(), "--threads",
                                     std::to_string(plan.connections + plan.connections / 8)};
    if (!collector) {
        args.push_back("--no-collector");
    }
    auto host = std::make_unique<HostProcess>(args);
    if (collector) {
        ASSERT_TRUE(host->wait_for_output("func-statd: listening")) << host->output();
    }
    plan.base_url = host->url();
    plan.base_url.pop_back(); // the paths start with '/'

    // A first load brings the host's threads and allocations to their steady state.
    loadtest::Plan warm = plan;
    warm.requests = 300;
    loadtest::Result warm_result = loadtest::run(warm);
    ASSERT_EQ(warm_result.failed, 0u) << warm_result.failures[0];
    const size_t idle_processes = collector ? 2 : 1;
    const Holdings start = settled(*host, idle_processes);
    ASSERT_EQ(start.processes.size(), idle_processes) << "the launcher (and the collector) alone";
    const std::set<std::string> tmp_serving = tmp_entries();

    plan.requests = requested_load();
    plan.progress_every = plan.requests / 10;
    std::vector<long> rss;
    plan.progress = [&](size_t) { rss.push_back(rss_kib(host->pid()) + rss_kib(start.launcher)); };
    std::vector<std::unique_ptr<loadtest::SlowClients>> slow;
    for (loadtest::SlowPlan::Mode mode :
         {loadtest::SlowPlan::Mode::headers, loadtest::SlowPlan::Mode::body}) {
        loadtest::SlowPlan trickling;
        trickling.port = host->port();
        trickling.connections = slow_clients() / 2;
        trickling.mode = mode;
        trickling.sources = loadtest::loopback_addresses(2, 16);
        trickling.reconnect = true;
        if (trickling.connections > 0) {
            slow.push_back(std::make_unique<loadtest::SlowClients>(trickling));
        }
    }
    const loadtest::Result r = loadtest::run(plan);
    slow.clear();

    EXPECT_EQ(r.failed, 0u) << host_lines(host->output());
    for (const std::string &f : r.failures) {
        ADD_FAILURE() << f;
    }
    EXPECT_EQ(r.right, plan.requests);
    const size_t uploads = r.by_case.back();
    EXPECT_EQ(uploads, plan.requests / plan.upload_every);
    for (size_t i = 0; i < plan.cases.size(); ++i) {
        EXPECT_GT(r.by_case[i], 0u) << plan.cases[i].label;
    }

    // Nothing left behind: processes, descriptors, files.
    const Holdings end = settled(*host, idle_processes, &start);
    EXPECT_EQ(end.processes, start.processes) << "a helper or a child is still there";
    EXPECT_EQ(end.host_fds, start.host_fds);
    EXPECT_EQ(end.launcher_fds, start.launcher_fds);
    const std::set<std::string> tmp_after = tmp_entries();
    EXPECT_EQ(listed(tmp_after), listed(tmp_serving));

    // Memory flat: at the end of the run the host holds what it held after
    // its first tenth, give or take what its allocator keeps in reserve.
    ASSERT_GE(rss.size(), 2u);
    if (kMemoryMeasurable) {
        EXPECT_LE(rss.back() - rss.front(), kRssSlackKib)
            << "KiB more at the end of the run than after its first tenth";
    }

    const size_t permitted = warm_result.reported + r.reported;
    const size_t lines = collector ? wait_for_reports(*host, permitted) : 0;
    ASSERT_EQ(host->stop(), 0) << host->output();
    const long reports = collector_reports(host->output());
    if (collector) {
        // The summary holds every report of the lines, and no other.
        EXPECT_EQ(reports, static_cast<long>(lines)) << "the collector's count";
        EXPECT_LE(lines, permitted) << "reports of the collector's";
        EXPECT_GE(lines, permitted - reports_the_module_may_skip(permitted))
            << "reports of the collector's";
    }
    host.reset();
    const std::set<std::string> tmp_stopped = tmp_entries();
    EXPECT_EQ(listed(tmp_stopped), listed(tmp_before));

    size_t tmp_left = 0;
    for (const std::string &name : tmp_stopped) {
        tmp_left += tmp_before.count(name) == 0;
    }
    report_row(collector, r, uploads, rss, start, end, tmp_left, reports, permitted);
}

TEST(HostLoad, ManyRequestsAtOnceWithoutTheCollector) {
    run_load(false);
}

TEST(HostLoad, ManyRequestsAtOnceWithTheCollector) {
    run_load(true);
}

} // namespace
