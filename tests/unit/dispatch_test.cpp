// SPDX-License-Identifier: MIT
// The handler lookup, the permission gate and the usage report.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using cgitest::kHeader;
using cgitest::kStatusLine;
using cgitest::Request;
using cgitest::run_main;
using cgitest::usage_report;

class Gate : public testing::Test {
  protected:
    void TearDown() override { cgitest::table_row("masked.cgi")->perm_mask = 0; }
    static cgitest::Reply call(uint32_t mask, const std::string &perm,
                               const std::string &check_type = "0") {
        cgitest::table_row("masked.cgi")->perm_mask = mask;
        Request r;
        r.path = "/cgi-bin/masked.cgi";
        r.env = {{"CUR_USER_PERM", perm}, {"CGI_CHECK_TYPE", check_type}};
        return run_main(r);
    }
};

TEST_F(Gate, UserPermSelectsOneBitOfTheMask) {
    struct Case {
        uint32_t mask;
        const char *perm;
        const char *check_type;
        bool allowed;
    } cases[] = {
        {1u << 3, "3", "0", true},
        {1u << 2, "3", "0", false},
        {1u << 3, "35", "0", true},
        {1u << 31, "-1", "0", true},
        {0, "0", "2", true},
        {0, "0", "1", false},
        {1u << 0, "32", "0", true},
        {0xFFFFFFFF, "abc", "0", true},
        // The low 32 bits whatever the width of long: 2^32 + 3 is 3, -2^32 - 1
        // is -1 and 2^32 + 2 waives the gate.
        {1u << 3, "4294967299", "0", true},
        {1u << 31, "-4294967297", "0", true},
        {0, "0", "4294967298", true},
    };
    for (const Case &c : cases) {
        cgitest::Reply reply = call(c.mask, c.perm, c.check_type);
        EXPECT_EQ(cgitest::handler_calls.size(), c.allowed ? 1u : 0u)
            << "mask " << c.mask << " perm " << c.perm;
        EXPECT_EQ(cgi_perm_flag, c.mask);
    }
}

TEST_F(Gate, RefusalIsTheHeaderAndTheBareNumber44InOneWrite) {
    cgitest::FuncStatListener collector;
    cgitest::Reply reply = call(1u << 2, "3");
    EXPECT_BYTES(reply.fd31, std::string(kStatusLine) + std::string(kHeader) + "44");
    EXPECT_EQ(reply.fd31.size() - kStatusLine.size(), 144u);
    EXPECT_TRUE(cgitest::handler_calls.empty());
    EXPECT_EQ(collector.take(200), std::nullopt);
    EXPECT_EQ(reply.rc, 0);
}

TEST(Dispatch, HandlerGetsZeroTheFormAndAnEmptyPageSlot) {
    static cgi_form *hooked;
    cgitest::hook = [](cgi_form *form, char **page) {
        hooked = form;
        *page = const_cast<char *>("page.htm"); // the handler may set it
        return 7;
    };
    cgi_form form{};
    EXPECT_EQ(IGD_CgiCall("hook.cgi", &form, nullptr), 7);
    ASSERT_EQ(cgitest::handler_calls.size(), 1u);
    EXPECT_EQ(cgitest::handler_calls[0].zero, 0);
    EXPECT_EQ(cgitest::handler_calls[0].form, &form);
    EXPECT_EQ(hooked, &form);
    EXPECT_EQ(cgitest::handler_calls[0].page_value, nullptr);
    cgitest::hook = nullptr;
    cgitest::handler_calls.clear();
}

TEST(Dispatch, FirstOfTwoRowsWithTheSameNameWins) {
    EXPECT_EQ(IGD_GetCgiHandler("dup.cgi"), cgitest::table_row("dup.cgi")->handler);
    EXPECT_EQ(cgi_perm_flag, 1u << 3);
}

TEST(Dispatch, UnknownNameRunsNothingAndClearsTheMask) {
    cgitest::FuncStatListener collector;
    IGD_GetCgiHandler("record.cgi");
    cgi_form form{};
    EXPECT_EQ(IGD_CgiCall("missing.cgi", &form, nullptr), CGI_NOT_IMPLEMENTED);
    EXPECT_EQ(CGI_NOT_IMPLEMENTED, -61439);
    EXPECT_EQ(cgi_perm_flag, 0u);
    EXPECT_EQ(IGD_GetCgiHandler(nullptr), nullptr);
    EXPECT_EQ(collector.take(200), std::nullopt);
}

TEST(UsageReport, CarriesTheNameAndTheBody) {
    struct Case {
        std::optional<std::string> argv_body;
        std::optional<std::string> stdin_body;
        std::string body;
    } cases[] = {
        {"a=1", std::nullopt, "a=1"},
        {std::nullopt, "x=%41&y=2", "x=%41&y=2"},
        {std::nullopt, std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        cgitest::FuncStatListener collector;
        Request r;
        r.path = "/cgi-bin/record.cgi";
        r.argv_body = c.argv_body;
        r.stdin_body = c.stdin_body;
        run_main(r);
        EXPECT_BYTES(collector.take().value_or("(none)"), usage_report("record.cgi", c.body));
        EXPECT_EQ(cgitest::handler_calls.size(), 1u);
    }
}

// The collector runs on the same machine, so the lengths come in its byte
// order: on the router's big-endian processor the most significant first.
TEST(UsageReport, LengthsAreInTheMachinesByteOrder) {
    cgitest::FuncStatListener collector;
    Request r;
    r.path = "/cgi-bin/foo.cgi";
    r.argv_body = "a=1";
    run_main(r);
    const bool big = std::endian::native == std::endian::big;
    const std::string seven = big ? std::string("\0\0\0\7", 4) : std::string("\7\0\0\0", 4);
    const std::string three = big ? std::string("\0\0\0\3", 4) : std::string("\3\0\0\0", 4);
    EXPECT_BYTES(collector.take().value_or("(none)"), seven + "foo.cgi" + three + "a=1");
}

TEST(UsageReport, LargeBodyArrivesWhole) {
    cgitest::FuncStatListener collector;
    std::string big = "a=" + std::string(200000, 'v');
    Request r;
    r.path = "/sethosts.cgi";
    r.stdin_body = big;
    run_main(r);
    EXPECT_EQ(collector.take().value_or(""), usage_report("sethosts.cgi", big));
}

// A listener on /tmp/func_stat that does not accept or read, as any local
// user can make one while the real collector is not running.
class StalledCollector {
  public:
    explicit StalledCollector(bool fill_backlog) {
        unlink("/tmp/func_stat");
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = cgitest::collector_address();
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 0), 0);
        // Connections that wait in the backlog until it is full, so that
        // the next connect would block.
        while (fill_backlog) {
            int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                close(filler);
                break;
            }
            fillers_.push_back(filler);
        }
    }
    ~StalledCollector() {
        for (int filler : fillers_) {
            close(filler);
        }
        close(fd_);
        unlink("/tmp/func_stat");
    }
    // What the module sent, taken after main has returned.
    std::string sent() {
        int conn = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK);
        std::string bytes;
        char chunk[65536];
        ssize_t n;
        while (conn >= 0 && (n = read(conn, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, static_cast<size_t>(n));
        }
        close(conn);
        return bytes;
    }

  private:
    int fd_ = -1;
    std::vector<int> fillers_;
};

// A body larger than what a socket holds unread.
const std::string kHugeBody = "a=" + std::string(250000, 'v');

TEST(UsageReport, ACollectorThatDoesNotAcceptCostsTheRequestNothing) {
    StalledCollector collector(true);
    cgitest::ChildRun run = cgitest::run_in_child([] {
        Request r;
        r.argv_body = "a=1";
        cgitest::Reply reply = run_main(r);
        return reply.fd31 + (cgitest::handler_calls.size() == 1 ? "|ran" : "|not run");
    });
    EXPECT_FALSE(run.timed_out);
    EXPECT_BYTES(run.out, std::string(kStatusLine) + "|ran");
}

TEST(UsageReport, ACollectorThatDoesNotReadGetsNoReportAsIfWhole) {
    StalledCollector collector(false);
    cgitest::ChildRun run = cgitest::run_in_child([] {
        Request r;
        r.path = "/sethosts.cgi";
        r.stdin_body = kHugeBody;
        cgitest::Reply reply = run_main(r);
        return reply.fd31 + (cgitest::handler_calls.size() == 1 ? "|ran" : "|not run");
    });
    EXPECT_FALSE(run.timed_out);
    EXPECT_BYTES(run.out, std::string(kStatusLine) + "|ran");
    // What arrived is the start of the report, visibly short of its lengths.
    std::string whole = usage_report("sethosts.cgi", kHugeBody);
    std::string got = collector.sent();
    EXPECT_LT(got.size(), whole.size());
    EXPECT_EQ(whole.compare(0, got.size(), got), 0);
}

TEST(UsageReport, ACollectorThatReadsPromptlyGetsAHugeBodyWhole) {
    cgitest::FuncStatListener collector;
    std::optional<std::string> got;
    std::thread reader([&] { got = collector.take(5000); });
    Request r;
    r.path = "/sethosts.cgi";
    r.stdin_body = kHugeBody;
    run_main(r);
    reader.join();
    EXPECT_EQ(got.value_or("(none)"), usage_report("sethosts.cgi", kHugeBody));
}

TEST(UsageReport, NoCollectorStillRunsTheHandler) {
    unlink("/tmp/func_stat");
    Request r;
    cgitest::Reply reply = run_main(r);
    EXPECT_EQ(cgitest::handler_calls.size(), 1u);
    EXPECT_BYTES(reply.fd31, kStatusLine);
}

TEST(UsageReport, CollectorOfAnotherUserGetsNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    // The listener runs as an unprivileged user; the module, as root, must
    // not hand it the body.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    int got[2];
    ASSERT_EQ(pipe(got), 0);
    unlink("/tmp/func_stat");
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(got[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = cgitest::collector_address();
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
            _exit(4);
        }
        ssize_t ignored = write(ready[1], "r", 1);
        int conn = accept(fd, nullptr, nullptr);
        char buf[256];
        ssize_t n = read(conn, buf, sizeof buf);
        ignored = write(got[1], n > 0 ? "d" : "e", 1);
        (void)ignored;
        _exit(0);
    }
    close(ready[1]);
    close(got[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    Request r;
    r.argv_body = "password=secret";
    run_main(r);
    EXPECT_EQ(cgitest::handler_calls.size(), 1u);
    ASSERT_EQ(read(got[0], &c, 1), 1);
    EXPECT_EQ(c, 'e'); // connection closed with nothing sent
    waitpid(pid, nullptr, 0);
    unlink("/tmp/func_stat");
}

} // namespace
