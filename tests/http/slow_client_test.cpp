// SPDX-License-Identifier: MIT
// cgi-host against clients that give it as little as they can: requests
// that trickle in a byte at a time, connections that sit idle, one address
// that opens hundreds, bodies that stall half way. Everyone else must still
// be served, and the host's memory must stay bounded. The attackers come
// from other loopback addresses than the client that must be served.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "load_client.h"

namespace {

using hosttest::HostProcess;
using hosttest::http;
using hosttest::Request;
using hosttest::Response;
using loadtest::connect_from;
using loadtest::loopback_addresses;
using loadtest::SlowClients;
using loadtest::SlowPlan;
using Mode = SlowPlan::Mode;
using Clock = std::chrono::steady_clock;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A GET of a page from source: its status line, or "" when none came
// within timeout_ms.
std::string status_line_from(const std::string &source, int port, int timeout_ms) {
    int fd = connect_from(source, port);
    if (fd < 0 || !hosttest::send_text(fd, "GET /theme.js HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Connection: close\r\n\r\n")) {
        return "";
    }
    hosttest::Exchange reply = hosttest::read_until_closed(fd, timeout_ms);
    close(fd);
    return reply.received.substr(0, reply.received.find("\r\n"));
}

// How soon a client beside the slow ones must be served. A host that the
// slow clients held would keep it waiting for their --timeout (30 s by
// default) or their deadline; served in a few seconds, it was served beside
// them. 4 s leaves room for a machine with every processor busy, which
// delays the host's threads and this client by up to about a second, and
// stays under the 5 s after which the requests themselves give up.
constexpr double kServedPromptly = 4.0;

// How long a page and a CGI request from 127.0.0.1 take, both answered;
// a large number when either was not.
double seconds_to_serve(const HostProcess &host) {
    auto start = Clock::now();
    Request page;
    page.method = "GET";
    page.timeout_ms = 5000;
    Request form;
    form.body = "a=1";
    form.timeout_ms = 5000;
    if (http(host.url("theme.js"), page).status != 200 ||
        http(host.url("cgi-bin/echo.cgi"), form).status != 200) {
        return 1e9;
    }
    return hosttest::seconds_since(start);
}

TEST(SlowClients, OthersAreServedWhileHundredsTrickleHeadersAndBodies) {
    HostProcess host({"--no-collector"});
    SlowPlan headers;
    headers.port = host.port();
    headers.connections = 200;
    headers.sources = loopback_addresses(2, 8);
    headers.reconnect = true;
    SlowPlan bodies = headers;
    bodies.connections = 64;
    bodies.mode = Mode::body;
    bodies.sources = loopback_addresses(10, 4);
    SlowClients header_tricklers(headers), body_tricklers(bodies);
    pause_ms(1000);
    EXPECT_GE(header_tricklers.open() + body_tricklers.open(), 250u);
    // Across the drops of the slowest and their reconnecting.
    for (int i = 0; i < 8; ++i) {
        ASSERT_LT(seconds_to_serve(host), kServedPromptly) << "probe " << i;
        pause_ms(500);
    }
}

// Sends head, then one more byte every interval_ms, until the host closes
// the connection or limit_s pass: how long it took, and what came back.
struct Trickled {
    double seconds = 0;
    bool closed = false;
    std::string reply;
};

Trickled trickle(int port, const std::string &head, int interval_ms, double limit_s) {
    Trickled t;
    int fd = hosttest::connect_to(port);
    auto start = Clock::now();
    hosttest::send_text(fd, head);
    while (hosttest::seconds_since(start) < limit_s) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, interval_ms) > 0) {
            char chunk[4096];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                t.closed = true;
                break;
            }
            t.reply.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (!hosttest::send_text(fd, "x")) {
            t.closed = true;
            break;
        }
    }
    t.seconds = hosttest::seconds_since(start);
    close(fd);
    return t;
}

TEST(SlowClients, RequestsPastTheDeadlineOrBelowTheRateAreDroppedUnserved) {
    const std::string kHeaders = "GET /theme.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const std::string kBody = "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 100000\r\n\r\na=";
    struct Case {
        const char *label;
        std::vector<std::string> flags;
        const std::string &head;
        double dropped_by; // seconds
        const char *reply; // what the reply holds, when one is due
    } cases[] = {
        // Never silent for --timeout, so only the deadline (2 × --timeout)
        // ends them, at 2 s; without it they would trickle to the 15 s limit.
        // 3 s of margin for a loaded machine, which runs the host's check and
        // this client late.
        {"headers past the deadline", {"--timeout", "1"}, kHeaders, 5, ""},
        {"body past the deadline", {"--timeout", "1"}, kBody, 5, "HTTP/1.1 408"},
        // Two bytes a second: the deadline is a minute away, and the rate is
        // judged from 5 s on; the same margin.
        {"headers below the rate", {}, kHeaders, 9, ""},
        {"body below the rate", {}, kBody, 9, "HTTP/1.1 408"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> flags = c.flags;
        flags.push_back("--no-collector");
        HostProcess host(flags);
        Trickled t = trickle(host.port(), c.head, 500, 15);
        EXPECT_TRUE(t.closed) << c.label;
        EXPECT_LT(t.seconds, c.dropped_by) << c.label;
        EXPECT_EQ(t.reply.substr(0, std::string_view(c.reply).size()), c.reply) << c.label;
        EXPECT_EQ(host.output().find(" 200 "), std::string::npos) << c.label << host.output();
    }
}

TEST(SlowClients, OneAddressCannotHoldMoreThanItsShare) {
    HostProcess host({"--no-collector"});
    SlowPlan silent;
    silent.port = host.port();
    silent.connections = 600;
    silent.mode = Mode::silent;
    silent.sources = {"127.0.0.2"};
    SlowClients attacker(silent);
    // The host's default share is 64 connections per address; it closes the
    // rest a few times a second, however late a busy machine runs it.
    for (int i = 0; i < 1000 && attacker.closed() < 600u - 64u; ++i) {
        pause_ms(10);
    }
    EXPECT_LE(attacker.open(), 64u);
    EXPECT_GE(attacker.closed(), 600u - 64u);
    EXPECT_LT(seconds_to_serve(host), kServedPromptly);
    EXPECT_EQ(status_line_from("127.0.0.3", host.port(), 2000), "HTTP/1.1 200 OK");
    EXPECT_TRUE(host.wait_for_output("over the per-address cap (--per-address)"));
}

TEST(SlowClients, IdleKeptAliveConnectionsMakeWayForNewClients) {
    HostProcess host({"--no-collector", "--threads", "8"});
    SlowPlan polling;
    polling.port = host.port();
    polling.connections = 12;
    polling.mode = Mode::keep_alive;
    polling.sources = loopback_addresses(2, 12);
    polling.interval_ms = 1000;
    polling.reconnect = true;
    SlowClients pollers(polling);
    pause_ms(1000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_LT(seconds_to_serve(host), kServedPromptly) << "probe " << i;
    }
}

// A request that waits in the queue for a worker has sent everything it
// has: it is not an idle connection to close for new clients, it is one.
TEST(SlowClients, ARequestWaitingForABusyWorkerIsServedWhenOneIsFree) {
    HostProcess host({"--no-collector", "--threads", "2", "--handlers", CGI_TEST_HANDLERS});
    Request nap;
    nap.body = "ms=3000";
    nap.timeout_ms = 10000;
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back([&] { EXPECT_EQ(http(host.url("cgi-bin/nap.cgi"), nap).status, 200); });
    }
    // Both workers are taken once both naps run, each in a child under the
    // launcher.
    for (int i = 0; i < 1000 && hosttest::descendants(host.pid()).size() < 3; ++i) {
        pause_ms(10);
    }
    EXPECT_EQ(status_line_from("127.0.0.1", host.port(), 10000), "HTTP/1.1 200 OK");
    for (std::thread &t : busy) {
        t.join();
    }
}

// Makes every one of the host's `workers` serve a request, all at once on
// connections kept open, so that what a worker's first request costs (the
// first pages of its stack, its allocator's cache) is paid before a
// measurement.
void serve_on_every_worker(const HostProcess &host, int workers) {
    std::vector<int> held;
    for (int i = 0; i < workers; ++i) {
        int fd = hosttest::connect_to(host.port());
        if (fd >= 0) {
            held.push_back(fd);
        }
    }
    for (int fd : held) {
        hosttest::send_text(fd, "HEAD /theme.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    for (int fd : held) {
        std::string reply;
        char chunk[512];
        pollfd p{fd, POLLIN, 0};
        while (reply.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 2000) > 0) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    for (int fd : held) {
        close(fd);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own bookkeeping per thread and its quarantine make the
// host's resident size say nothing about the bodies in that build.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

TEST(SlowClients, StalledLargeBodiesHoldBoundedMemoryAndReturnIt) {
    // Workers enough for the clients and no more, each warmed up before the
    // idle size is read.
    constexpr int kWorkers = 40;
    HostProcess host({"--no-collector", "--threads", std::to_string(kWorkers)});
    ASSERT_LT(seconds_to_serve(host), kServedPromptly);
    serve_on_every_worker(host, kWorkers);
    pause_ms(200);
    const long idle_kib = hosttest::rss_kib(host.pid());
    constexpr size_t kClients = 32, kBody = 4 << 20, kSent = kBody / 2;
    const std::string head =
        "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
        std::to_string(kBody) + "\r\n\r\n";
    const std::string half(kSent, 'x');
    std::vector<int> clients;
    for (size_t i = 0; i < kClients; ++i) {
        int fd = hosttest::connect_to(host.port());
        ASSERT_GE(fd, 0);
        hosttest::send_text(fd, head);
        hosttest::send_text(fd, half); // fails once a refused one is closed
        clients.push_back(fd);
    }
    pause_ms(500);
    const long stalled_kib = hosttest::rss_kib(host.pid());
    // The default --body-memory of 64 MiB holds 16 of these bodies; the
    // others are refused at once.
    size_t refused = 0;
    for (int fd : clients) {
        pollfd p{fd, POLLIN, 0};
        char chunk[512] = {};
        if (poll(&p, 1, 0) > 0 && recv(fd, chunk, sizeof chunk - 1, 0) > 0) {
            refused += std::string_view(chunk).find("HTTP/1.1 503") == 0;
        }
    }
    EXPECT_EQ(refused, kClients - 16);
    for (int fd : clients) {
        close(fd);
    }
    // The workers see the clients go when they are next scheduled, which on
    // a busy machine may take a while.
    long after_kib = 0;
    for (int i = 0; kMemoryMeasurable && i < 10 &&
                    (after_kib = hosttest::rss_kib(host.pid())) - idle_kib >= 8 << 10;
         ++i) {
        pause_ms(500);
    }
    // Each body goes to its file as it arrives: 64 MiB came in.
    if (kMemoryMeasurable) {
        EXPECT_LT(stalled_kib - idle_kib, 16 << 10) << "KiB more while the bodies stall";
        EXPECT_LT(after_kib - idle_kib, 8 << 10) << "KiB more after they have gone";
    }
    EXPECT_LT(seconds_to_serve(host), kServedPromptly);
}

// A multipart body of exactly bytes: a field ms (how long nap.cgi sleeps),
// then a field of '%' bytes, which URL-encoded takes three times its size.
std::string percent_upload(size_t bytes, const std::string &ms) {
    const std::string head = "--BOUNDARY\r\nContent-Disposition: form-data; name=\"ms\"\r\n\r\n" +
                             ms + "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n";
    const std::string tail = "\r\n--BOUNDARY--\r\n";
    return head + std::string(bytes - head.size() - tail.size(), '%') + tail;
}

TEST(SlowClients, UploadsAtOnceHoldNoMoreThanTheBodyMemory) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    ASSERT_LT(seconds_to_serve(host), 2.0);
    // Eight bodies of 8 MiB fill the default --body-memory of 64 MiB.
    constexpr size_t kUploads = 8, kBody = 8 << 20;
    const std::string body = percent_upload(kBody, "60000");
    const std::string request =
        "POST /cgi-bin/nap.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=BOUNDARY\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const long idle_kib = hosttest::tree_memory_kib(host.pid());

    // Each client holds its connection open until the host stops: its
    // child has read the fields and sleeps once it has sent its pid.
    std::vector<std::string> replies(kUploads);
    std::atomic<size_t> napping{0};
    std::vector<std::thread> clients;
    for (size_t i = 0; i < kUploads; ++i) {
        clients.emplace_back([&, i] {
            int fd = hosttest::connect_to(host.port());
            hosttest::send_text(fd, request);
            for (int n = 0; n < 600 && replies[i].find("\"pid\"") == std::string::npos; ++n) {
                hosttest::Exchange got = hosttest::read_until_closed(fd, 50);
                replies[i] += got.received;
                if (got.closed) {
                    break;
                }
            }
            ++napping;
            replies[i] += hosttest::read_until_closed(fd, 60000).received;
            close(fd);
        });
    }
    for (int n = 0; n < 3000 && napping < kUploads; ++n) {
        pause_ms(10);
    }
    long peak_kib = 0;
    for (int n = 0; n < 5; ++n) {
        peak_kib = std::max(peak_kib, hosttest::tree_memory_kib(host.pid()));
        pause_ms(50);
    }
    EXPECT_EQ(host.stop(), 0);
    for (std::thread &c : clients) {
        c.join();
    }
    for (const std::string &reply : replies) {
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply.substr(0, 200);
        EXPECT_NE(reply.find("\"pid\""), std::string::npos) << reply.substr(0, 200);
    }
    std::printf("host and its processes: %ld KiB idle, %ld KiB with %zu uploads of %zu MiB\n",
                idle_kib, peak_kib, kUploads, kBody >> 20);
    if (kMemoryMeasurable) {
        // The bodies, and room for the children and the workers' buffers.
        EXPECT_LT(peak_kib - idle_kib, (64 << 10) + (8 << 10)) << "KiB more during the uploads";
    }
}

// ------------------------------------------------------------ what the host says

TEST(HostBodies, MalformedOrCutShortBodiesGet400) {
    HostProcess host({"--no-collector"});
    struct Case {
        const char *label;
        std::string request;
        const char *reason;
    } cases[] = {
        {"negative length",
         "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n",
         "Content-Length is not a number"},
        {"body cut short",
         "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\na=1",
         "the body did not arrive in full"},
    };
    for (const Case &c : cases) {
        int fd = hosttest::connect_to(host.port());
        ASSERT_TRUE(hosttest::send_text(fd, c.request));
        shutdown(fd, SHUT_WR); // the client is done sending
        hosttest::Exchange reply = hosttest::read_until_closed(fd, 5000);
        close(fd);
        EXPECT_EQ(reply.received.substr(0, 12), "HTTP/1.1 400") << c.label << reply.received;
        EXPECT_NE(reply.received.find(c.reason), std::string::npos) << c.label << reply.received;
    }
}

TEST(HostBodies, LogSaysWhenTheModuleReadsOnlyPartOfABody) {
    HostProcess host({"--no-collector"});
    hosttest::Scratch scratch;
    const std::string upload = scratch.write("big.bin", std::string(20000, 'u')).string();
    struct Case {
        const char *path;
        size_t bytes;
        bool multipart;
        const char *said; // "" when nothing is
        size_t field = 0; // bytes of '%' in an upload's text field "t"
    } cases[] = {
        {"/cgi-bin/echo.cgi", 16384, false, ""},
        {"/cgi-bin/echo.cgi", 20000, false,
         "/cgi-bin/echo.cgi: the body has 20000 bytes; the module reads only the first 16384 of "
         "it for echo.cgi\n"},
        {"/cgi-bin/sethosts.cgi", 262145, false, "reads only the first 262144 of it"},
        {"/cgi-bin/sethosts.cgi", 262144, false, ""},
        // An upload reaches the module through argv[1] and a seek, whole...
        {"/cgi-bin/echo.cgi", 20000, true, ""},
        // ... but for its text fields, URL-encoded ("t=%25%25..."), which
        // are cut as a body is.
        {"/cgi-bin/echo.cgi", 20000, true, "", 5460},
        {"/cgi-bin/echo.cgi", 20000, true,
         "/cgi-bin/echo.cgi: the text fields have 16385 bytes URL-encoded; the module gets only "
         "the first 16384 of them for echo.cgi\n",
         5461},
    };
    for (const Case &c : cases) {
        Request r;
        if (c.multipart) {
            r.file = {{"style_file", upload}};
            if (c.field != 0) {
                r.fields = {{"t", std::string(c.field, '%')}};
            }
        } else {
            r.body = "a=" + std::string(c.bytes - 2, 'x');
        }
        size_t before = host.output().size();
        EXPECT_EQ(http(host.url(c.path), r).status, 200) << c.path;
        std::string said;
        for (int i = 0; i < 200 && said.find(std::string(" POST ") + c.path) == std::string::npos;
             ++i) {
            pause_ms(10);
            said = host.output().substr(before);
        }
        if (*c.said == '\0') {
            EXPECT_EQ(said.find("only the first"), std::string::npos) << c.path << c.bytes << said;
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << c.path << c.bytes << said;
        }
    }
}

} // namespace
