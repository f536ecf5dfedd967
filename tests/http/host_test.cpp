// SPDX-License-Identifier: MIT
// cgi-host end to end: a running server on a free loopback port, real
// clients, and the module behind it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "host_fixture.h"

namespace fs = std::filesystem;

namespace {

using hosttest::exchange;
using hosttest::HostProcess;
using hosttest::http;
using hosttest::Request;
using hosttest::Response;
using hosttest::Scratch;

std::string module_reply(std::string_view body) {
    return std::string(cgitest::kStatusLine) + std::string(cgitest::kHeader) + std::string(body);
}

Request get(std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    return r;
}

Request as_user(std::string user, std::string password) {
    Request r = get();
    r.digest = {{std::move(user), std::move(password)}};
    return r;
}

Request post(std::string body, std::string type = "application/x-www-form-urlencoded") {
    Request r;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
}

// ------------------------------------------------------------ demo handlers

class DemoHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { host_ = new HostProcess({"--no-collector"}); }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }
    static HostProcess *host_;
};
HostProcess *DemoHost::host_ = nullptr;

TEST_F(DemoHost, NameWithoutHandlerGetsTheExactNotImplementedReply) {
    Response r = http(host_->url("cgi-bin/nothing.cgi"), get());
    EXPECT_BYTES(r.raw(), module_reply(cgitest::kNotImplemented));
}

TEST_F(DemoHost, PathReachesTheModuleWithoutItsQueryString) {
    Response r = http(host_->url("cgi-bin/echo.cgi?x=1"), post("a=1&b=x%20y"));
    EXPECT_BYTES(r.raw(),
                 module_reply(R"({"pairs":[{"name":"a","value":"1"},{"name":"b","value":"x y"}],)"
                              R"("json":"no"})"));
}

TEST_F(DemoHost, RuleCheckTakesUrlEncodedAndJsonBodies) {
    Response pairs = http(host_->url("cgi-bin/rule_check.cgi"),
                          post("protocol=udp&start_port=53&timer_enable=1&timer_day=6+7"
                               "&start_hour=8&start_minute=0&end_hour=18&end_minute=30"
                               "&user_type=2&ugid=1,5,&wan_host_flag=dns&dns_txt=example.com"
                               "&charge_mode=3&charge_flow=100"));
    EXPECT_BYTES(
        pairs.raw(),
        module_reply(
            R"({"protocol":"udp","start_port":"53","end_port":"53","src_start_port":"1",)"
            R"("src_end_port":"65535","timer_enable":"1","timer_day":"7 6","start_hour":"8",)"
            R"("start_minute":"0","end_hour":"18","end_minute":"30","user_type":"2",)"
            R"("ugid":"1,5,","wan_host_flag":"dns","dns_txt":"example.com","charge_mode":"3",)"
            R"("flow":{"total_flow":"104857600","remain_flow":"104857600"},)"
            R"("charge_summary":"3,100-100,"})"));

    Response json =
        http(host_->url("cgi-bin/rule_check.cgi"),
             post(R"({"protocol":"tcp","timer_enable":"2","nr":"1","time000":"7","user_type":"1",)"
                  R"("lan_host_flag":"host","lan_host_ip":"10.0.0.1",)"
                  R"("lan_host_mask":"255.255.255.255","wan_host_flag":"all"})",
                  "application/json"));
    EXPECT_BYTES(
        json.raw(),
        module_reply(
            R"({"protocol":"tcp","start_port":"1","end_port":"65535","src_start_port":"1",)"
            R"("src_end_port":"65535","timer_enable":"2","time_group":[{"gid":"7"}],)"
            R"("user_type":"1","lan_host_flag":"","lan_host_flag":"host",)"
            R"("lan_host_ip":"10.0.0.1","lan_host_mask":"255.255.255.255",)"
            R"("wan_host_flag":"all","wan_host_ip":"0.0.0.0",)"
            R"("wan_host_mask":"255.255.255.255","charge_mode":"0","charge_summary":"0,,"})"));
}

TEST_F(DemoHost, HostsListOf256KiBArrivesWhole) {
    constexpr size_t kLimit = 262144; // what the module reads for sethosts.cgi
    std::string body;
    int n = 0;
    while (true) {
        std::string pair = n == 0 ? "host=10.0." : "&host=10.0.";
        pair += std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
        if (body.size() + pair.size() > kLimit - 16) {
            break;
        }
        body += pair;
        ++n;
    }
    std::string last = "end" + std::string(kLimit - body.size() - 9, 'x');
    body += "&host=" + last;
    ASSERT_EQ(body.size(), kLimit);
    Response r = http(host_->url("cgi-bin/sethosts.cgi"), post(body));
    EXPECT_BYTES(r.raw(), module_reply(R"({"hosts":")" + std::to_string(n + 1) + R"(","last":")" +
                                       last + R"("})"));
}

TEST_F(DemoHost, BodyOverTheDefaultLimitGets413WithoutBeingRead) {
    auto reply = exchange(host_->port(), "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Length: 8388609\r\n\r\n");
    EXPECT_EQ(reply.received.substr(0, 12), "HTTP/1.1 413") << reply.received;
    EXPECT_TRUE(reply.closed);
}

TEST_F(DemoHost, UploadOfTwoMebibytesWithItsFramingIsTaken) {
    Scratch scratch;
    // Not an archive: the installer takes all 2 MiB and then refuses it.
    fs::path file = scratch.write("big.bin", std::string(2097152, 'z'));
    Request upload;
    upload.file = {{"style_file", file.string()}};
    EXPECT_BYTES(http(host_->url("cgi-bin/set_style.cgi"), upload).raw(),
                 module_reply(R"({"err_no":"45","err_msg":"file err"})"));
}

// A part header with a space before its colon, or a line folded into the one
// before it, gets 400 and runs nothing: the fold below would make the part a
// file for one reader and a text field for another.
TEST_F(DemoHost, FoldedOrSpacedPartHeadersAreRefused) {
    const struct {
        const char *headers;
        long status;
    } cases[] = {
        {"Content-Disposition: form-data; name=\"a\"\r\n", 200},
        {"Content-Disposition : form-data; name=\"a\"\r\n", 400},
        {"Content-Disposition: form-data; name=\"a\";\r\n filename=\"s:t\"\r\n", 400},
        {"Content-Disposition: form-data; name=\"a\"\r\n\tX-Note: y\r\n", 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers);
        Response r = http(host_->url("cgi-bin/echo.cgi"),
                          post("--b\r\n" + std::string(c.headers) + "\r\nx\r\n--b--\r\n",
                               "multipart/form-data; boundary=b"));
        EXPECT_EQ(r.status, c.status) << r.raw();
        if (c.status == 200) {
            EXPECT_NE(r.body.find(R"({"name":"a","value":"x"})"), std::string::npos) << r.body;
        } else {
            EXPECT_NE(r.body.find("multipart/form-data body is malformed"), std::string::npos)
                << r.body;
            EXPECT_EQ(r.body.find("pairs"), std::string::npos) << "a handler ran";
        }
    }
}

TEST_F(DemoHost, AmbiguousFramingIsRefusedAndNothingAfterItIsServed) {
    const std::string next = "GET /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const struct {
        const char *headers;
        const char *status;
    } cases[] = {
        {"Content-Length: 3\r\nContent-Length: 5\r\n", "HTTP/1.1 400"},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", "HTTP/1.1 400"},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "HTTP/1.1 400"},
        {"Content-Length: 5x\r\n", "HTTP/1.1 400"},
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers);
        auto reply = exchange(host_->port(),
                              "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                  std::string(c.headers) + "\r\n5\r\na=1&b\r\n0\r\n\r\n" + next);
        EXPECT_EQ(reply.received.substr(0, 12), c.status) << reply.received;
        EXPECT_EQ(reply.received.find("pairs"), std::string::npos) << "a handler ran";
        EXPECT_EQ(reply.received.find("HTTP/1.1", 1), std::string::npos) << "a second reply";
        EXPECT_TRUE(reply.closed);
    }
}

TEST_F(DemoHost, OnlyGetAndPostReachTheModule) {
    EXPECT_EQ(http(host_->url("cgi-bin/echo.cgi"), get("PUT")).status, 405);
    EXPECT_EQ(http(host_->url("cgi-bin/echo.cgi"), get("DELETE")).status, 405);
}

TEST_F(DemoHost, EachCgiReplyEndsWithItsConnection) {
    auto reply =
        exchange(host_->port(), "GET /cgi-bin/whoami.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: keep-alive\r\n\r\n"
                                "GET /cgi-bin/whoami.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(reply.closed);
    EXPECT_BYTES(reply.received, module_reply(R"({"name":"admin","perm":"0","check_type":"0",)"
                                              R"("perm_mask":"4294967295","log_ip":"127.0.0.1"})"));
}

TEST_F(DemoHost, ServesTheDemoPagesWithTheStyleMarkers) {
    Response page = http(host_->url(""), get());
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<!--web-style-->"), std::string::npos);
    EXPECT_NE(page.body.find("<!--web-style-end-->"), std::string::npos);
    // A new web style must show at once, not after a cache runs out.
    EXPECT_EQ(page.head.find("max-age=3600"), std::string::npos) << page.head;
    EXPECT_EQ(http(host_->url("sample-style.tar.gz"), get()).status, 200);
}

TEST_F(DemoHost, LogLineCountsEveryByteSent) {
    // A page (civetweb sends the file), a module reply (relayed) and an
    // error of the host's own, each logged with what reached the client.
    const struct {
        const char *method;
        const char *path;
        long status;
    } cases[] = {
        {"GET", "/layout.css", 200},
        {"POST", "/cgi-bin/echo.cgi", 200},
        {"GET", "/missing.html", 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Request r = std::string(c.method) == "POST" ? post("a=1") : get();
        Response reply = http(host_->url(c.path + 1), r);
        ASSERT_EQ(reply.status, c.status);
        std::string line = "127.0.0.1 " + std::string(c.method) + " " + c.path + " " +
                           std::to_string(c.status) + " " + std::to_string(reply.raw().size()) +
                           " ";
        EXPECT_TRUE(host_->wait_for_output(line, 2000)) << line << "\n" << host_->output();
    }
}

// ------------------------------------------------------------ document root

TEST(HostRoot, ServesNothingOutsideTheRootAndRunsNothingInside) {
    Scratch scratch;
    fs::path root = scratch.path() / "root";
    scratch.write("root/index.html", "<p>home</p>");
    scratch.write("root/run.cgi",
                  "#!/bin/sh\necho ran > " + (scratch.path() / "ran").string() + "\n");
    scratch.write("root/page.shtml", "<!--#exec cmd=\"id\" -->");
    scratch.write("root/sub/note.txt", "note");
    scratch.write("secret.txt", "secret");
    fs::permissions(root / "run.cgi", fs::perms::owner_all);
    fs::create_symlink(scratch.path() / "secret.txt", root / "link.txt");
    fs::create_symlink(scratch.path(), root / "up");
    HostProcess host({"--no-collector", "--root", root.string()});

    for (const char *path :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/sub/../../secret.txt",
          "/link.txt", "/up/secret.txt", "/up/", "//../secret.txt"}) {
        SCOPED_TRACE(path);
        auto reply = exchange(host.port(), "GET " + std::string(path) +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Connection: close\r\n\r\n");
        EXPECT_EQ(reply.received.find("secret"), std::string::npos) << reply.received;
        EXPECT_NE(reply.received.substr(0, 12), "HTTP/1.1 200") << reply.received;
    }
    Response script = http(host.url("run.cgi"), get());
    EXPECT_EQ(script.body, cgitest::read_file(root / "run.cgi").value_or(""));
    EXPECT_FALSE(fs::exists(scratch.path() / "ran"));
    EXPECT_EQ(http(host.url("page.shtml"), get()).body, "<!--#exec cmd=\"id\" -->");
    Response listing = http(host.url("sub/"), get());
    EXPECT_NE(listing.status, 200);
    EXPECT_EQ(listing.body.find("note.txt"), std::string::npos);
    EXPECT_EQ(http(host.url("sub/note.txt"), get()).body, "note");
}

TEST(HostRoot, UploadInstallsTheSampleStyleWhichIsThenServed) {
    Scratch scratch;
    HostProcess host({"--no-collector"});
    EXPECT_NE(http(host.url("theme.js"), get()).body.find("Default"), std::string::npos);
    Request upload;
    upload.file = {{"style_file", CGI_WEB_DIR "/sample-style.tar.gz"}};
    upload.fields = {{"note", "a b&c"}};
    Response r = http(host.url("cgi-bin/set_style.cgi"), upload);
    EXPECT_BYTES(r.raw(), module_reply(R"({"err_no":"0","err_msg":"SUCCESS"})"));
    EXPECT_NE(http(host.url("theme.js"), get()).body.find("Night"), std::string::npos);
    EXPECT_NE(http(host.url(""), get()).body.find("<!--web-style-->"), std::string::npos);

    // An upload without the markers changes nothing.
    fs::path plain = scratch.path() / "plain";
    scratch.write("plain/pkg/index.html", "no markers");
    fs::path archive = scratch.path() / "plain.tar";
    ASSERT_EQ(
        std::system(("tar -cf " + archive.string() + " -C " + plain.string() + " pkg").c_str()), 0);
    upload.file = {{"style_file", archive.string()}};
    EXPECT_BYTES(http(host.url("cgi-bin/set_style.cgi"), upload).raw(),
                 module_reply(R"({"err_no":"45","err_msg":"file err"})"));
    EXPECT_NE(http(host.url("theme.js"), get()).body.find("Night"), std::string::npos);

    // Text fields alone: no put_file, so the installer has nothing to take.
    Request fields_only;
    fields_only.fields = {{"put_file", "0,10"}};
    EXPECT_BYTES(http(host.url("cgi-bin/set_style.cgi"), fields_only).raw(),
                 module_reply(R"({"err_no":"2","err_msg":"parameter is null"})"));

    // The first install had no backup to clear: neither it nor the stop
    // says a word about that, and the working directory goes.
    ASSERT_EQ(host.stop(), 0);
    std::string out = host.output();
    EXPECT_EQ(out.find("rm: "), std::string::npos) << out;
    std::smatch served;
    ASSERT_TRUE(std::regex_search(out, served, std::regex(R"(from (/\S+)/www\n)"))) << out;
    EXPECT_FALSE(fs::exists(served[1].str())) << served[1];
}

// Every file under root with its content, by relative path.
std::map<std::string, std::string> files_under(const fs::path &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(root).string()] =
                cgitest::read_file(entry.path()).value_or("<unreadable>");
        }
    }
    return files;
}

// Uploads of different styles at once, as a second click or a second
// administrator sends them: each is answered SUCCESS, and the pages and the
// backup then hold one and the same style whole, never pages of two.
TEST(HostRoot, UploadsAtOnceLeaveOneWholeStyle) {
    constexpr int kStyles = 6;
    Scratch scratch;
    std::vector<std::string> archives;
    std::vector<std::map<std::string, std::string>> styles;
    for (int k = 0; k < kStyles; ++k) {
        const std::string tag = "style " + std::to_string(k);
        const std::string dir = "src" + std::to_string(k) + "/pkg/";
        std::map<std::string, std::string> style = {
            {"index.html", "<!--web-style-->" + tag + "<!--web-style-end-->\n"},
            {"only-" + std::to_string(k) + ".css", tag}};
        for (int i = 0; i < 100; ++i) {
            style["page" + std::to_string(i) + ".html"] = tag + " page " + std::to_string(i);
        }
        for (const auto &[name, text] : style) {
            scratch.write(dir + name, text);
        }
        archives.push_back((scratch.path() / ("style" + std::to_string(k) + ".tgz")).string());
        const std::string tar = "tar -czf " + archives.back() + " -C " +
                                (scratch.path() / ("src" + std::to_string(k))).string() + " pkg";
        ASSERT_EQ(std::system(tar.c_str()), 0);
        styles.push_back(style);
    }
    const fs::path live = scratch.path() / "live";
    const fs::path backup = scratch.path() / "backup";
    scratch.write("live/index.html", "<!--web-style--><!--web-style-end-->");
    HostProcess host(
        {"--no-collector", "--root", live.string(), "--style-backup", backup.string()});
    std::vector<std::string> replies(kStyles);
    std::vector<std::thread> clients;
    for (int k = 0; k < kStyles; ++k) {
        clients.emplace_back([&, k] {
            Request upload;
            upload.file = {{"style_file", archives[k]}};
            replies[k] = http(host.url("cgi-bin/set_style.cgi"), upload).raw();
        });
    }
    for (std::thread &client : clients) {
        client.join();
    }
    for (int k = 0; k < kStyles; ++k) {
        EXPECT_BYTES(replies[k], module_reply(R"({"err_no":"0","err_msg":"SUCCESS"})"));
    }
    const auto in_backup = files_under(backup);
    int whole = -1;
    for (int k = 0; k < kStyles; ++k) {
        whole = in_backup == styles[k] ? k : whole;
    }
    ASSERT_NE(whole, -1) << "the backup holds no one style whole";
    EXPECT_EQ(files_under(live), styles[whole]);
}

TEST(HostLimits, BodyOfExactlyTheLimitIsTakenOneMoreIsNot) {
    HostProcess host({"--no-collector", "--max-body", "64K"});
    std::string body = "a=" + std::string(65536 - 2, 'x');
    EXPECT_EQ(http(host.url("cgi-bin/echo.cgi"), post(body)).status, 200);
    EXPECT_EQ(http(host.url("cgi-bin/echo.cgi"), post(body + "y")).status, 413);
    for (const char *type : {"multipart/form-data; boundary=b", "multipart/form-data"}) {
        EXPECT_EQ(http(host.url("cgi-bin/echo.cgi"), post("--b\r\nno headers", type)).status, 400)
            << type;
    }
}

// ------------------------------------------------------------ the child

class ChildHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        host_ = new HostProcess({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }
    static HostProcess *host_;
};
HostProcess *ChildHost::host_ = nullptr;

std::string member(const std::string &json, const std::string &name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) {
        return m[1];
    }
    return "<absent>";
}

TEST_F(ChildHost, ChildHasTheBodyOnZeroTheClientOn31AndNothingElse) {
    Response r = http(host_->url("cgi-bin/fds.cgi"), post("abc=1"));
    EXPECT_EQ(member(r.body, "fds"), "0:file 1:pipe 2:pipe 31:socket") << r.body;
    EXPECT_EQ(member(r.body, "stdin_seekable"), "1");
    EXPECT_EQ(member(r.body, "stdin_size"), "5");
    EXPECT_EQ(member(r.body, "cloexec31"), "1");

    Response empty = http(host_->url("cgi-bin/fds.cgi"), get());
    EXPECT_EQ(member(empty.body, "fds"), "0:file 1:pipe 2:pipe 31:socket");
    EXPECT_EQ(member(empty.body, "stdin_size"), "0");
}

TEST_F(ChildHost, ChildStartsWithEverySignalAtItsDefault) {
    Response r = http(host_->url("cgi-bin/signals.cgi"), get());
    // The handler looks from inside main, which holds SIGPIPE (bit 12)
    // blocked while it runs so that a client gone away cannot kill it.
    EXPECT_EQ(member(r.body, "SigBlk"), "0000000000001000") << r.body;
    EXPECT_EQ(member(r.body, "SigIgn"), "0000000000000000") << r.body;
    EXPECT_EQ(member(r.body, "SigCgt"), "0000000000000000") << r.body;
}

TEST_F(ChildHost, CrashingHandlerCostsOnlyItsOwnRequest) {
    auto reply =
        exchange(host_->port(), "GET /cgi-bin/crash.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(reply.closed);
    EXPECT_BYTES(reply.received, module_reply(R"({"partial":)"));
    EXPECT_TRUE(host_->wait_for_output("/cgi-bin/crash.cgi: the child was killed by signal 11"));
    EXPECT_EQ(member(http(host_->url("cgi-bin/nap.cgi"), post("ms=0")).body, "slept"), "0");
}

TEST_F(ChildHost, RequestPathCannotForgeALogLine) {
    // Decoded, each path holds a newline and then a line of the client's
    // choosing: through the crash report, the request log and a 404.
    for (const char *path :
         {"/cgi-bin/%0Acgi-host:%20FORGED/crash.cgi", "/%0Acgi-host:%20FORGED"}) {
        exchange(host_->port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    EXPECT_TRUE(host_->wait_for_output("FORGED/crash.cgi: the child was killed by signal 11"));
    EXPECT_TRUE(host_->wait_for_output("127.0.0.1 GET /\\x0Acgi-host:\\x20FORGED 404"));
    std::string out = host_->output();
    out.insert(out.begin(), '\n');
    EXPECT_EQ(out.find("\ncgi-host: FORGED"), std::string::npos) << out;
    EXPECT_EQ(out.find("\ncgi-host:\\x20FORGED"), std::string::npos) << out;
}

TEST_F(ChildHost, ReplyLargerThanTheRelaySocketHoldsArrivesWhole) {
    // The child blocks in its write until the host passes the reply on.
    constexpr size_t kBytes = 4 << 20;
    std::string body(kBytes, '\0');
    for (size_t i = 0; i < kBytes; ++i) {
        body[i] = "0123456789abcdef"[i % 16];
    }
    Response r = http(host_->url("cgi-bin/flood.cgi"), post("bytes=" + std::to_string(kBytes)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), kBytes);
    EXPECT_TRUE(r.body == body) << "the reply differs from what the handler wrote";
}

TEST_F(ChildHost, ServesManyAtOnceWhileClientsStallOrIdle) {
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        // Stalled in the middle of a body.
        int fd = hosttest::connect_to(host_->port());
        std::string head =
            "POST /cgi-bin/nap.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
            "\r\nms=1";
        ASSERT_TRUE(hosttest::send_text(fd, head));
        held.push_back(fd);
        // Idle after a keep-alive request, and idle before any request.
        fd = hosttest::connect_to(host_->port());
        std::string get = "GET /theme.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_TRUE(hosttest::send_text(fd, get));
        held.push_back(fd);
        held.push_back(hosttest::connect_to(host_->port()));
    }
    constexpr int kAtOnce = 32;
    constexpr int kNapMs = 400;
    std::atomic<int> answered{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kAtOnce; ++i) {
        clients.emplace_back([&] {
            Response r = http(host_->url("cgi-bin/nap.cgi"), post("ms=" + std::to_string(kNapMs)));
            answered += member(r.body, "slept") == std::to_string(kNapMs);
        });
    }
    for (std::thread &t : clients) {
        t.join();
    }
    double seconds = hosttest::seconds_since(start);
    EXPECT_EQ(answered, kAtOnce);
    // One after another they would take 12.8 s.
    EXPECT_LT(seconds, kAtOnce * kNapMs / 1000.0 / 4) << "the requests did not run side by side";
    for (int fd : held) {
        close(fd);
    }
}

// The launcher reaps children as they end: gives the last ones up to 10 s
// (a busy machine runs them late) to go, until the launcher is alone under
// the host.
void settle(const HostProcess &host) {
    for (int i = 0; i < 500 && hosttest::descendants(host.pid()).size() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ChildHostLifetime, HoldsNoMoreAfterThousandsOfRequestsThanAfterTheFirst) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    ASSERT_EQ(http(host.url("cgi-bin/fds.cgi"), post("a=1")).status, 200);
    settle(host);
    const auto processes = hosttest::descendants(host.pid());
    const int host_fds = hosttest::open_descriptors(host.pid());
    ASSERT_EQ(processes.size(), 1u) << "the launcher alone";
    const int launcher_fds = hosttest::open_descriptors(processes[0]);

    constexpr int kThreads = 8, kEach = 250;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                switch ((t + i) % 5) {
                case 0:
                    failures += http(host.url("cgi-bin/fds.cgi"), post("a=1")).status != 200;
                    break;
                case 1:
                    failures += http(host.url("cgi-bin/nap.cgi"), post("ms=0")).status != 200;
                    break;
                case 2:
                    failures += http(host.url("theme.js"), get()).status != 200;
                    break;
                case 3:
                    failures += http(host.url("cgi-bin/crash.cgi"), get()).status != 200;
                    break;
                default:
                    failures += http(host.url("missing"), get()).status != 404;
                }
            }
        });
    }
    for (std::thread &c : clients) {
        c.join();
    }
    EXPECT_EQ(failures, 0);
    settle(host);
    EXPECT_EQ(hosttest::descendants(host.pid()), processes);
    // The server closes a keep-alive connection when it sees the client's end.
    for (int i = 0; i < 500 && hosttest::open_descriptors(host.pid()) > host_fds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(hosttest::open_descriptors(host.pid()), host_fds);
    EXPECT_EQ(hosttest::open_descriptors(processes[0]), launcher_fds);
}

TEST(ChildHostLifetime, StopsPromptlyWhileAHandlerRunsAndLeavesNothing) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS});
    int fd = hosttest::connect_to(host.port());
    std::string request =
        "POST /cgi-bin/nap.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\n"
        "ms=60000";
    ASSERT_TRUE(hosttest::send_text(fd, request));
    // The handler sends its pid before it sleeps.
    std::string received;
    for (int i = 0; i < 100 && member(received, "pid") == "<absent>"; ++i) {
        received += hosttest::read_until_closed(fd, 50).received;
    }
    pid_t child = std::atoi(member(received, "pid").c_str());
    ASSERT_GT(child, 0) << received;
    const auto before = hosttest::descendants(host.pid());
    ASSERT_EQ(before.size(), 2u) << "the launcher and the child";

    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
    EXPECT_LT(host.stop_seconds(), 5.0);
    EXPECT_TRUE(hosttest::read_until_closed(fd, 2000).closed);
    close(fd);
    for (pid_t pid : before) {
        std::string stat =
            cgitest::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
        EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
    }
}

TEST(ChildHostLifetime, EndsAChildThatOutlivesTheCgiTimeout) {
    HostProcess host({"--no-collector", "--handlers", CGI_TEST_HANDLERS, "--cgi-timeout", "0.5"});
    auto start = std::chrono::steady_clock::now();
    auto reply =
        exchange(host.port(),
                 "POST /cgi-bin/nap.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\n"
                 "ms=60000");
    EXPECT_TRUE(reply.closed);
    EXPECT_LT(hosttest::seconds_since(start), 5);
    pid_t child = std::atoi(member(reply.received, "pid").c_str());
    ASSERT_GT(child, 0) << reply.received;
    EXPECT_EQ(reply.received.find("slept"), std::string::npos);
    EXPECT_TRUE(host.wait_for_output("given up: the handler took longer than --cgi-timeout"));
    settle(host);
    EXPECT_EQ(hosttest::descendants(host.pid()).size(), 1u) << "the child is still there";
}

// ------------------------------------------------------------ the collector

TEST(HostCollector, CountsThePermittedRequestsOnly) {
    HostProcess host({"--user", "guest", "--perm", "1", "--timeout", "1"});
    ASSERT_TRUE(host.wait_for_output("func-statd: listening on /tmp/func_stat")) << host.output();
    for (const char *body : {"a=1", "a=12", "a=123"}) {
        EXPECT_EQ(http(host.url("cgi-bin/echo.cgi"), post(body)).status, 200);
    }
    EXPECT_EQ(http(host.url("cgi-bin/whoami.cgi"), get()).status, 200);
    for (int i = 0; i < 2; ++i) {
        // The permission gate: the header and the number 44 as plain text.
        EXPECT_BYTES(http(host.url("cgi-bin/admin_echo.cgi"), post("a=1")).raw(),
                     module_reply("44"));
    }
    EXPECT_BYTES(http(host.url("cgi-bin/nothing.cgi"), post("a=1")).raw(),
                 module_reply(cgitest::kNotImplemented));
    // A client that stalls in its body is dropped; no handler runs for it.
    auto start = std::chrono::steady_clock::now();
    auto stalled =
        exchange(host.port(),
                 "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
                 "\r\na=1",
                 10000);
    EXPECT_TRUE(stalled.closed);
    EXPECT_EQ(stalled.received.find("pairs"), std::string::npos);
    EXPECT_LT(hosttest::seconds_since(start), 5);

    // Each report was sent before its request was answered, but a busy
    // machine may run the collector late, and the table it prints as it
    // stops holds only what it has read by then.
    EXPECT_TRUE(host.wait_for_output("func-statd: echo.cgi count=3 body=5\n")) << host.output();
    EXPECT_TRUE(host.wait_for_output("func-statd: whoami.cgi count=1 body=0\n")) << host.output();
    ASSERT_EQ(host.stop(), 0);
    std::string out = host.output();
    EXPECT_NE(out.find("func-statd: summary: 2 names, 4 reports"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(func-statd:\s+echo\.cgi\s+3\s+5\n)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(func-statd:\s+whoami\.cgi\s+1\s+0\n)")))
        << out;
    EXPECT_EQ(out.find("admin_echo.cgi count="), std::string::npos) << out;
    EXPECT_EQ(out.find("nothing.cgi count="), std::string::npos) << out;
    // One log line per request: client, method, path, status, bytes, duration.
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"(127\.0\.0\.1 POST /cgi-bin/echo\.cgi 200 [0-9]+ [0-9.]+ms\n)")))
        << out;
    EXPECT_FALSE(fs::exists("/tmp/func_stat"));
}

// Usage reports as the module sends them, one after another on one
// connection.
bool send_reports(std::initializer_list<std::pair<std::string_view, std::string_view>> reports) {
    std::string stream;
    for (auto [name, body] : reports) {
        stream += cgitest::usage_report(name, body);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = cgitest::collector_address();
    bool sent = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                hosttest::send_text(fd, stream);
    close(fd);
    return sent;
}

TEST(HostCollector, SummaryOnSigusr1KeepsEveryRowWhole) {
    HostProcess host({});
    ASSERT_TRUE(host.wait_for_output("func-statd: listening on /tmp/func_stat"));
    // The longest name the collector takes, each byte unprintable: it shows
    // as \x01 255 times, far wider than the name column.
    std::string shown;
    for (int i = 0; i < 255; ++i) {
        shown += "\\x01";
    }
    ASSERT_TRUE(send_reports(
        {{std::string(255, '\x01'), "a=1"}, {"short.cgi", "ab"}, {"short.cgi", "abcd"}}));
    ASSERT_TRUE(host.wait_for_output("func-statd: short.cgi count=2 body=4\n"));

    kill(host.pid(), SIGUSR1);
    ASSERT_TRUE(host.wait_for_output("func-statd: summary: 2 names, 3 reports\n")) << host.output();
    ASSERT_TRUE(host.wait_for_output("func-statd:   short.cgi"));
    std::string out = host.output();
    EXPECT_NE(out.find("\nfunc-statd:   " + shown + "          1          3\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nfunc-statd:   short.cgi                                 2          4\n"),
              std::string::npos)
        << out;
    // Asked for the table, cgi-host goes on serving.
    EXPECT_EQ(http(host.url("cgi-bin/nothing.cgi"), get()).status, 200);
}

// The collector under host, once it runs.
pid_t collector_of(const HostProcess &host) {
    for (pid_t pid : hosttest::descendants(host.pid())) {
        std::string comm =
            cgitest::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
        if (comm == "func-statd\n") {
            return pid;
        }
    }
    return -1;
}

// The state letter of pid's /proc stat line: R, S, T, ...
char process_state(pid_t pid) {
    std::string stat = cgitest::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

TEST(HostCollector, CountsReportsThatWaitTogetherInTheOrderSent) {
    HostProcess host({});
    ASSERT_TRUE(host.wait_for_output("func-statd: listening on /tmp/func_stat"));
    pid_t collector = collector_of(host);
    ASSERT_GT(collector, 0);
    // Stopped, the collector finds every report pending at once when it goes on.
    ASSERT_EQ(kill(collector, SIGSTOP), 0);
    for (int i = 0; i < 500 && process_state(collector) != 'T'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(process_state(collector), 'T');
    constexpr int kReports = 12;
    std::string expected;
    for (int i = 1; i <= kReports; ++i) {
        // Each on its own connection, sent whole before the next connects.
        ASSERT_TRUE(send_reports({{"order.cgi", std::string(i, 'x')}}));
        expected += "func-statd: order.cgi count=" + std::to_string(i) +
                    " body=" + std::to_string(i) + "\n";
    }
    ASSERT_EQ(kill(collector, SIGCONT), 0);
    ASSERT_TRUE(host.wait_for_output("order.cgi count=" + std::to_string(kReports)))
        << host.output();

    ASSERT_EQ(host.stop(), 0);
    std::string out = host.output();
    std::string lines;
    static const std::regex report(R"(func-statd: order\.cgi count=\d+ body=\d+\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), report);
         it != std::sregex_iterator(); ++it) {
        lines += it->str();
    }
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(std::regex_search(
        out, std::regex("func-statd:\\s+order\\.cgi\\s+" + std::to_string(kReports) + "\\s+" +
                        std::to_string(kReports) + "\n")))
        << out;
}

// ------------------------------------------------------------ who the user is

TEST(HostUsers, DigestUsersRunWithTheirOwnLevel) {
    Scratch scratch;
    fs::path users =
        scratch.write("users", "# name:realm:HA1:perm:check_type\n"
                               "admin:cgi-host:8df1055c22ef80a47ee5c9a69a095025:0:0\n"
                               "guest:cgi-host:39cf0ce09f93f733d8b30f0379085b59:1:0\n");
    HostProcess host({"--no-collector", "--users", users.string()});
    Response anonymous = http(host.url("cgi-bin/whoami.cgi"), get());
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_NE(anonymous.head.find("WWW-Authenticate: Digest"), std::string::npos);
    EXPECT_EQ(http(host.url(""), get()).status, 401);

    Request admin = as_user("admin", "s3cret");
    EXPECT_EQ(http(host.url("cgi-bin/whoami.cgi"), admin).body,
              R"({"name":"admin","perm":"0","check_type":"0","perm_mask":"4294967295",)"
              R"("log_ip":"127.0.0.1"})");
    EXPECT_EQ(http(host.url(""), admin).status, 200);
    Request guest = as_user("guest", "guest pass");
    EXPECT_EQ(member(http(host.url("cgi-bin/whoami.cgi"), guest).body, "perm"), "1");
    EXPECT_EQ(http(host.url("cgi-bin/admin_echo.cgi"), guest).body, "44");
    Request wrong = as_user("admin", "guess");
    EXPECT_EQ(http(host.url("cgi-bin/whoami.cgi"), wrong).status, 401);
}

TEST(HostStart, RefusesSettingsItCannotServeSafely) {
    Scratch scratch;
    fs::path bad_users = scratch.write("users", "admin:cgi-host:not-a-digest:0:0\n");
    // 2 for a flag or value that cannot be used as written, 1 for settings
    // that cannot be served.
    const struct {
        std::vector<std::string> args;
        const char *message;
        int status;
    } cases[] = {
        {{"--listen", "0.0.0.0:0"}, "listen on a loopback address", 1},
        {{"--users", bad_users.string()}, "line 1: HA1 must be 32 hexadecimal digits", 1},
        {{"--handlers", "/nonexistent/lib.so"}, "cannot load the handlers", 1},
        {{"--root", "/nonexistent"}, "is not a directory", 1},
        {{"--max-body", "lots"}, "--max-body wants a number", 2},
        {{"--listen", "localhost:8080"}, "--listen wants an IPv4 address and a port", 2},
        {{"--user", std::string(32, 'u')}, "--user must be 1 to 31 characters", 2},
        {{"--realm", "a:b"}, "--realm may not hold ':'", 2},
        {{"extra"}, "unexpected argument: extra", 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {CGI_HOST_PATH, "--no-collector", "--listen",
                                         "127.0.0.1:0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string command;
        for (const std::string &a : argv) {
            command += "'" + a + "' ";
        }
        cgitest::Run result = cgitest::run_program({"/bin/sh", "-c", command + "2>&1"});
        SCOPED_TRACE(command);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    }
}

TEST(HostStart, HelpListsEveryFlag) {
    cgitest::Run run = cgitest::run_program({CGI_HOST_PATH, "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char *flag :
         {"--listen", "--root", "--style-backup", "--threads", "--handlers", "--users", "--realm",
          "--user", "--perm", "--check-type", "--max-body", "--timeout", "--cgi-timeout",
          "--no-collector", "--collector", "--help"}) {
        EXPECT_NE(run.out.find(flag), std::string::npos) << flag;
    }
    cgitest::Run statd = cgitest::run_program({CGI_FUNC_STATD, "--help"});
    EXPECT_EQ(statd.status, 0);
    EXPECT_NE(statd.out.find("--socket"), std::string::npos);
}

} // namespace
