// SPDX-License-Identifier: MIT
// One request through main, as the host makes it: names, user, client
// address, body sources, the status line and the not-implemented reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "harness.h"

namespace {

using cgitest::kHeader;
using cgitest::kNotImplemented;
using cgitest::kStatusLine;
using cgitest::Request;
using cgitest::run_main;

std::string not_implemented_reply() {
    return std::string(kStatusLine) + std::string(kHeader) + std::string(kNotImplemented);
}

TEST(Entry, UnknownNameGetsExactlyTheNotImplementedReply) {
    Request r;
    r.path = "/cgi-bin/nothing.cgi";
    cgitest::Reply reply = run_main(r);
    EXPECT_EQ(reply.rc, 0);
    EXPECT_BYTES(reply.fd31, not_implemented_reply());
    EXPECT_EQ(kHeader.size(), 142u);
    EXPECT_EQ(kNotImplemented.size(), 53u);
    EXPECT_EQ(std::string_view(html_mime_type_text), kHeader);
}

TEST(Entry, TakesTheLastComponentOfThePath) {
    struct Case {
        const char *path;
        const char *row; // the handler that must run, or null
    } cases[] = {
        {"/cgi-bin/record.cgi", "record"},
        {"record.cgi", "record"},
        {"/a/record.cgi/", "record"},
        {"//x//record.cgi", "record"},
        {"/record.cgi/other.cgi", "hook"},
        {"", nullptr},
        {"/", nullptr},
        {"/cgi-bin/RECORD.cgi", nullptr},
    };
    for (const Case &c : cases) {
        Request r;
        r.path = c.path;
        cgitest::Reply reply = run_main(r);
        if (c.row != nullptr) {
            ASSERT_EQ(cgitest::handler_calls.size(), 1u) << c.path;
            EXPECT_EQ(cgitest::handler_calls[0].row, c.row) << c.path;
        } else {
            EXPECT_TRUE(cgitest::handler_calls.empty()) << c.path;
            EXPECT_BYTES(reply.fd31, not_implemented_reply());
        }
    }
}

TEST(Entry, LongPathComponentsAreCutTo63Characters) {
    // Every component passes through the name storage, not only the last.
    std::string long_name(63, 'n');
    cgitest::hook = nullptr;
    Request r;
    r.path = "/" + std::string(500, 'x') + "/" + long_name + "zzzz";
    cgitest::Reply reply = run_main(r);
    EXPECT_BYTES(reply.fd31, not_implemented_reply());

    r.path = "/" + std::string(500, 'x') + "/other.cgi";
    run_main(r);
    ASSERT_EQ(cgitest::handler_calls.size(), 1u);
}

TEST(Entry, BuildsTheUserFromTheEnvironment) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        const char *name;
        int perm;
        int check_type;
    } cases[] = {
        {{}, "", 0, 0},
        {{{"CUR_USER_PERM", "7"}, {"CGI_CHECK_TYPE", "2"}, {"CUR_USER_NAME", "admin"}},
         "admin",
         7,
         2},
        {{{"CUR_USER_PERM", "abc"}, {"CGI_CHECK_TYPE", "2"}}, "", 0, 2},
        {{{"CUR_USER_NAME", std::string(40, 'u')}, {"CGI_CHECK_TYPE", "2"}},
         "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu",
         0,
         2},
    };
    for (const Case &c : cases) {
        // A previous user must not linger.
        std::strcpy(cgi_cur_user.name, "stale");
        cgi_cur_user.perm = 99;
        Request r;
        r.env = c.env;
        run_main(r);
        EXPECT_STREQ(cgi_cur_user.name, c.name);
        EXPECT_EQ(cgi_cur_user.perm, c.perm);
        EXPECT_EQ(cgi_cur_user.check_type, c.check_type);
    }
}

TEST(Entry, StoresTheClientAddressInNetworkOrder) {
    struct Case {
        const char *ip;
        std::array<uint8_t, 4> bytes;
    } cases[] = {{"192.168.1.2", {0xC0, 0xA8, 0x01, 0x02}},
                 {"not an address", {0, 0, 0, 0}},
                 {nullptr, {0, 0, 0, 0}}};
    for (const Case &c : cases) {
        static uint32_t seen;
        seen = 0xFFFFFFFF;
        cgitest::hook = [](cgi_form *form, char **) {
            seen = form->log_ip;
            return 0;
        };
        Request r;
        r.path = "/hook.cgi";
        if (c.ip != nullptr) {
            r.env.emplace_back("LOG_IP", c.ip);
        }
        run_main(r);
        std::array<uint8_t, 4> got;
        std::memcpy(got.data(), &seen, 4);
        EXPECT_EQ(got, c.bytes) << (c.ip ? c.ip : "(missing)");
    }
    cgitest::hook = nullptr;
}

TEST(Entry, ArgvBodyIsUsedAndStandardInputIsNotRead) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "z=9", 3), 3);
    close(pipe_fds[1]);
    Request r;
    r.argv_body = "a=1&b=2";
    r.stdin_fd = pipe_fds[0];
    run_main(r);
    ASSERT_EQ(cgitest::handler_calls.size(), 1u);
    EXPECT_EQ(cgitest::handler_calls[0].pairs,
              (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
    char left[8] = {};
    EXPECT_EQ(read(pipe_fds[0], left, sizeof left), 3); // still there
    close(pipe_fds[0]);
}

TEST(Entry, EmptyArgvBodyCountsAsABody) {
    Request r;
    r.argv_body = "";
    r.stdin_body = "z=9";
    run_main(r);
    ASSERT_EQ(cgitest::handler_calls.size(), 1u);
    EXPECT_TRUE(cgitest::handler_calls[0].pairs.empty());
}

TEST(Entry, ReadsTheBodyFromStandardInputWithinTheNamesLimit) {
    std::string big = "a=" + std::string(20000, 'v');
    struct Case {
        const char *path;
        size_t value_len;
    } cases[] = {{"/cgi-bin/other.cgi", 16382},
                 {"/cgi-bin/sethosts.cgi", 20000},
                 {"/cgi-bin/xsethosts.cgi", 20000},
                 {"/cgi-bin/gethosts.cgi", 20000}};
    for (const Case &c : cases) {
        static size_t seen;
        seen = 0;
        cgitest::hook = [](cgi_form *form, char **) {
            seen = std::strlen(get_form_value(form, "a"));
            return 0;
        };
        Request r;
        r.path = c.path;
        r.stdin_body = big;
        run_main(r);
        EXPECT_EQ(seen, c.value_len) << c.path;
    }
    cgitest::hook = nullptr;
}

TEST(Entry, HostListBodiesUpTo256KiB) {
    std::string big = "a=" + std::string(300000, 'v');
    static size_t seen;
    cgitest::hook = [](cgi_form *form, char **) {
        seen = std::strlen(get_form_value(form, "a"));
        return 0;
    };
    Request r;
    r.path = "/sethosts.cgi";
    r.stdin_body = big;
    run_main(r);
    EXPECT_EQ(seen, 262144u - 2);
    cgitest::hook = nullptr;
}

TEST(Entry, JsonBodyFromStandardInputReachesTheHandler) {
    static std::string seen;
    cgitest::hook = [](cgi_form *form, char **) {
        const char *v = get_form_value(form, "k");
        seen = v != nullptr ? v : "(null)";
        return 0;
    };
    Request r;
    r.path = "/hook.cgi";
    r.stdin_body = R"({"k":"v"})";
    run_main(r);
    EXPECT_EQ(seen, "v");
    cgitest::hook = nullptr;
}

TEST(Entry, HandlerResultOfNotImplementedAlsoGetsTheReply) {
    cgitest::hook = [](cgi_form *, char **) {
        ssize_t ignored = write(31, "X", 1);
        (void)ignored;
        return CGI_NOT_IMPLEMENTED;
    };
    Request r;
    r.path = "/hook.cgi";
    cgitest::Reply reply = run_main(r);
    EXPECT_BYTES(reply.fd31, std::string(kStatusLine) + "X" + std::string(kHeader) +
                                 std::string(kNotImplemented));
    EXPECT_EQ(reply.rc, 0);
    cgitest::hook = nullptr;
}

class TimeZoneFile : public testing::Test {
  protected:
    void SetUp() override { unlink("/tmp/time_tz"); }
    void TearDown() override { unlink("/tmp/time_tz"); }
    static void write_zone(const std::string &text) {
        std::ofstream("/tmp/time_tz", std::ios::binary) << text;
    }
    static std::string tz() {
        const char *value = std::getenv("TZ");
        return value != nullptr ? value : "(unset)";
    }
};

TEST_F(TimeZoneFile, PutsTheZoneIntoTheEnvironment) {
    unsetenv("TZ");
    write_zone("TZ=CST-8");
    run_main(Request{});
    EXPECT_EQ(tz(), "CST-8");
}

TEST_F(TimeZoneFile, UsesOnlyTheFirst127Bytes) {
    write_zone("TZ=" + std::string(297, 'Z'));
    run_main(Request{});
    EXPECT_EQ(tz(), std::string(124, 'Z'));
}

TEST_F(TimeZoneFile, IgnoresAnythingButATimeZoneAssignment) {
    unsetenv("TZ");
    unsetenv("CGI_INJECTED");
    write_zone("CGI_INJECTED=1");
    run_main(Request{});
    EXPECT_EQ(std::getenv("CGI_INJECTED"), nullptr);
    EXPECT_EQ(tz(), "(unset)");
}

TEST_F(TimeZoneFile, MissingFileLeavesTheEnvironmentAlone) {
    write_zone("TZ=UTC0");
    run_main(Request{});
    unlink("/tmp/time_tz");
    run_main(Request{});
    EXPECT_EQ(tz(), "UTC0");
}

// Anyone may create /tmp/time_tz. Only a regular file is read: a FIFO
// would block the open (no writer) or the read (a writer that stays), and
// anything else counts as no file at all.
TEST_F(TimeZoneFile, ReadsOnlyARegularFile) {
    const struct {
        const char *what;
        void (*make)();
    } cases[] = {
        {"a FIFO", [] { mkfifo("/tmp/time_tz", 0666); }},
        {"a FIFO with a writer",
         [] {
             mkfifo("/tmp/time_tz", 0666);
             int writer = open("/tmp/time_tz", O_RDWR | O_NONBLOCK);
             ssize_t ignored = write(writer, "TZ=FIFO0", 8);
             (void)ignored;
         }},
        {"a directory", [] { mkdir("/tmp/time_tz", 0755); }},
        {"a link to a FIFO",
         [] {
             mkfifo("/tmp/time_tz.fifo", 0666);
             symlink("/tmp/time_tz.fifo", "/tmp/time_tz");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cgitest::ChildRun run = cgitest::run_in_child([&c] {
            setenv("TZ", "EST5", 1);
            c.make();
            int rc = run_main(Request{}).rc;
            return std::to_string(rc) + " " + tz();
        });
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.out, "0 EST5");
        rmdir("/tmp/time_tz");
        unlink("/tmp/time_tz");
        unlink("/tmp/time_tz.fifo");
    }
}

// A client that has gone away makes every write on descriptor 31 fail.
// That ends the reply and nothing else: main returns 0, and the process's
// signal state is as the host left it.
TEST(Entry, AClientThatHasGoneAwayEndsOnlyTheReply) {
    static int caught;
    const struct {
        const char *what;
        const char *path;
        void (*disposition)(int);
        bool blocked;
    } cases[] = {
        {"a handler's own writes", "/hook.cgi", SIG_DFL, false},
        {"the not-implemented reply", "/nothing.cgi", SIG_DFL, false},
        {"a host with a handler", "/hook.cgi", [](int) { ++caught; }, false},
        {"a host that blocks the signal", "/hook.cgi", SIG_DFL, true},
        {"a host that ignores the signal", "/hook.cgi", SIG_IGN, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cgitest::ChildRun run = cgitest::run_in_child([&c] {
            signal(SIGPIPE, c.disposition);
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            sigprocmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, nullptr);
            static bool finished;
            finished = false;
            cgitest::hook = [](cgi_form *, char **) {
                for (int i = 0; i < 2; ++i) {
                    ssize_t ignored = write(31, "reply", 5);
                    (void)ignored;
                }
                finished = true;
                return 0;
            };
            Request r;
            r.path = c.path;
            r.client_gone = true;
            int rc = run_main(r).rc;

            struct sigaction now {};
            sigaction(SIGPIPE, nullptr, &now);
            sigset_t mask, pending;
            sigprocmask(SIG_BLOCK, nullptr, &mask);
            sigpending(&pending);
            bool same = now.sa_handler == c.disposition &&
                        sigismember(&mask, SIGPIPE) == (c.blocked ? 1 : 0);
            return "rc=" + std::to_string(rc) +
                   " handler=" + std::to_string(finished || c.path[1] == 'n') +
                   " same=" + std::to_string(same) +
                   " pending=" + std::to_string(sigismember(&pending, SIGPIPE)) +
                   " caught=" + std::to_string(caught);
        });
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.out, "rc=0 handler=1 same=1 pending=0 caught=0");
    }
}

TEST(Entry, ManyRequestsInOneProcessKeepNoBody) {
    // The read buffer is released with each request; under LeakSanitizer a
    // leak here fails the run.
    for (int i = 0; i < 50; ++i) {
        Request r;
        r.stdin_body = "a=" + std::to_string(i);
        run_main(r);
    }
    SUCCEED();
}

TEST(Environment, GetCgiEnvAndIndexNextChar) {
    setenv("CGI_TEST_VALUE", "v", 1);
    EXPECT_STREQ(get_cgi_env("CGI_TEST_VALUE"), "v");
    EXPECT_EQ(get_cgi_env("CGI_TEST_MISSING"), nullptr);

    int32_t i = 0;
    index_next_char("ab/cd", '/', &i);
    EXPECT_EQ(i, 2);
    index_next_char("ab/cd", '/', &i); // already on it
    EXPECT_EQ(i, 2);
    i = 3;
    index_next_char("ab/cd", '/', &i); // stops on the NUL
    EXPECT_EQ(i, 5);
}

} // namespace
