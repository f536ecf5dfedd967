// SPDX-License-Identifier: MIT
// What cgi-host refuses before a handler runs (pages of other sites, names
// of other servers, bodies on GET, more headers than civetweb keeps), how it
// checks a digest login, and the replies it writes itself.
#include <civetweb.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using hosttest::exchange;
using hosttest::HostProcess;
using hosttest::http;
using hosttest::Request;
using hosttest::Response;
using hosttest::Scratch;

// The users file of the digest tests: admin's password is "s3cret".
constexpr const char *kUsers = "admin:cgi-host:8df1055c22ef80a47ee5c9a69a095025:0:0\n";

std::string first_line(const std::string &reply) {
    return reply.substr(0, reply.find("\r\n"));
}

Request with_headers(std::vector<std::string> headers, std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    r.headers = std::move(headers);
    return r;
}

// ------------------------------------------------------- other sites' pages

TEST(HostOrigin, CgiRequestsThatAnotherPageMadeAreRefusedBeforeAnythingRuns) {
    HostProcess host({"--no-collector"});
    const std::string self = "127.0.0.1:" + std::to_string(host.port());
    const std::string local = "localhost:" + std::to_string(host.port());
    const struct {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {{}, 200},
        {{"Origin: http://" + self}, 200},
        {{"Host: " + local, "Origin: http://" + local}, 200},
        {{"Sec-Fetch-Site: same-origin"}, 200},
        {{"Sec-Fetch-Site: none"}, 200},
        {{"Origin: http://" + self, "Sec-Fetch-Site: same-origin"}, 200},
        {{"Origin: http://localhost:42010"}, 403},
        {{"Origin: http://" + local}, 403},
        {{"Origin: null"}, 403},
        {{"Origin: https://" + self}, 403},
        {{"Origin: http://" + self + ".evil.example"}, 403},
        {{"Origin: http://127.0.0.1"}, 403},
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Sec-Fetch-Site: same-site"}, 403},
        {{"Origin: http://" + self, "Sec-Fetch-Site: cross-site"}, 403},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &h : c.headers) {
            trace += h + "; ";
        }
        SCOPED_TRACE(trace);
        Response reply = http(host.url("cgi-bin/whoami.cgi"), with_headers(c.headers));
        EXPECT_EQ(reply.status, c.status) << reply.raw();
        EXPECT_EQ(reply.body.find("\"name\"") != std::string::npos, c.status == 200) << reply.body;
    }
    // Pages and files stay open to links and embedding from elsewhere.
    Response file = http(host.url("theme.js"), with_headers({"Sec-Fetch-Site: cross-site"}));
    EXPECT_EQ(file.status, 200);
}

TEST(HostOrigin, EverySpellingThatReachesTheHandlerPassesTheGate) {
    HostProcess host({"--no-collector"});
    // Each of these reaches the CGI handler as whoami.cgi: civetweb matches
    // the prefix in any letter case and after decoding and tidying the path.
    const char *paths[] = {
        "/cgi-bin/whoami.cgi",      "/CGI-BIN/whoami.cgi",      "/Cgi-Bin/whoami.cgi",
        "/cGI-bIN/whoami.cgi",      "//cgi-bin/whoami.cgi",     "//CGI-BIN/whoami.cgi",
        "/./cgi-bin/whoami.cgi",    "/./CGI-bin/whoami.cgi",    "/%63gi-bin/whoami.cgi",
        "/%43GI-BIN/whoami.cgi",    "/x/../cgi-bin/whoami.cgi", "/X/../Cgi-Bin/whoami.cgi",
        "/cgi-bin/whoami.cgi?x=1",  "/CGI-BIN/whoami.cgi?x=1",  "/cgi-bin//whoami.cgi",
        "/cgi-bin/./whoami.cgi",    "/cgi-bin%2Fwhoami.cgi",    "/CGI-BIN\\whoami.cgi",
    };
    const struct {
        const char *header;
        const char *status;
    } senders[] = {
        {"", "HTTP/1.1 200"},
        {"Origin: http://evil.example\r\n", "HTTP/1.1 403"},
        {"Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
    };
    for (const char *path : paths) {
        for (const auto &sender : senders) {
            SCOPED_TRACE(std::string(path) + " " + sender.header);
            std::string request = std::string("POST ") + path +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + sender.header +
                                  "Content-Length: 3\r\n\r\nx=1";
            std::string reply = exchange(host.port(), request).received;
            EXPECT_EQ(first_line(reply).substr(0, 12), sender.status) << reply;
            bool ran = reply.find("\"name\"") != std::string::npos;
            EXPECT_EQ(ran, *sender.header == '\0') << reply;
        }
    }
}

TEST(HostOrigin, UploadFromAnotherPageInstallsNothing) {
    HostProcess host({"--no-collector"});
    Request upload;
    upload.file = {{"style_file", std::string(CGI_WEB_DIR) + "/sample-style.tar.gz"}};
    upload.headers = {"Origin: http://localhost:42010", "Sec-Fetch-Site: cross-site"};
    Response refused = http(host.url("cgi-bin/set_style.cgi"), upload);
    EXPECT_EQ(refused.status, 403) << refused.raw();
    EXPECT_NE(http(host.url("theme.js"), with_headers({})).body.find("\"Default\""),
              std::string::npos);
    // The same upload from the host's own page is taken.
    upload.headers = {"Origin: http://127.0.0.1:" + std::to_string(host.port()),
                      "Sec-Fetch-Site: same-origin"};
    EXPECT_EQ(http(host.url("cgi-bin/set_style.cgi"), upload).body,
              R"({"err_no":"0","err_msg":"SUCCESS"})");
    EXPECT_NE(http(host.url("theme.js"), with_headers({})).body.find("\"Night\""),
              std::string::npos);
}

TEST(HostOrigin, WithoutUsersOnlyTheHostsOwnNamesAreServed) {
    HostProcess host({"--no-collector"});
    const std::string port = std::to_string(host.port());
    const struct {
        std::string host;
        long status;
    } cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},
        {"LocalHost:" + port, 200}, {"127.0.0.1", 200},
        {"localhost", 200},         {"evil.example:" + port, 421},
        {"evil.example", 421},      {"127.0.0.1:" + port + "0", 421},
        {"127.0.0.2:" + port, 421}, {"127.0.0.1.nip.example:" + port, 421},
    };
    for (const auto &c : cases) {
        for (const char *path : {"", "theme.js", "cgi-bin/whoami.cgi", "missing.html"}) {
            SCOPED_TRACE(c.host + " /" + path);
            Response reply = http(host.url(path), with_headers({"Host: " + c.host}));
            long expected = c.status == 200 && std::string(path) == "missing.html" ? 404 : c.status;
            EXPECT_EQ(reply.status, expected) << reply.raw();
        }
    }
}

// ------------------------------------------------------- framing

TEST(HostRequests, GetOrHeadWithABodyIsRefusedOnEveryPath) {
    HostProcess host({"--no-collector"});
    const struct {
        const char *request;
        const char *status;
    } cases[] = {
        {"GET /cgi-bin/echo.cgi HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", "HTTP/1.1 400"},
        {"GET /cgi-bin/echo.cgi HTTP/1.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n",
         "HTTP/1.1 400"},
        {"GET /theme.js HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", "HTTP/1.1 400"},
        {"HEAD /theme.js HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", "HTTP/1.1 400"},
        {"GET /cgi-bin/echo.cgi HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200"},
        {"POST /cgi-bin/echo.cgi HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", "HTTP/1.1 200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        auto reply = exchange(host.port(), c.request);
        EXPECT_EQ(reply.received.substr(0, 12), c.status) << reply.received;
        bool ran = reply.received.find("\"pairs\":[{") != std::string::npos;
        EXPECT_EQ(ran, std::string(c.request).substr(0, 4) == "POST") << reply.received;
    }
}

TEST(HostRequests, RequestThatFillsCivetwebsHeaderSlotsGets431AndRunsNothing) {
    HostProcess host({"--no-collector"});
    // Host and Content-Length, then fillers, then (or not) the
    // Transfer-Encoding that makes the framing ambiguous: civetweb keeps 64
    // header lines and drops the rest.
    const struct {
        int fillers;
        bool chunked;
        const char *status;
    } cases[] = {
        {3, true, "HTTP/1.1 400"},   {60, true, "HTTP/1.1 400"},  {61, true, "HTTP/1.1 431"},
        {62, true, "HTTP/1.1 431"},  {200, true, "HTTP/1.1 431"}, {60, false, "HTTP/1.1 200"},
        {62, false, "HTTP/1.1 431"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.fillers) + (c.chunked ? " chunked" : ""));
        std::string request = "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 3\r\n";
        for (int i = 0; i < c.fillers; ++i) {
            request += "X-Filler-" + std::to_string(i) + ": y\r\n";
        }
        request += c.chunked ? "Transfer-Encoding: chunked\r\n\r\na=1" : "\r\na=1";
        auto reply = exchange(host.port(), request);
        EXPECT_EQ(reply.received.substr(0, 12), c.status) << reply.received;
        bool ran = reply.received.find("\"pairs\"") != std::string::npos;
        EXPECT_EQ(ran, std::string(c.status) == "HTTP/1.1 200") << reply.received;
    }
}

// ------------------------------------------------------- the host's replies

TEST(HostReplies, StatusLinesAreHttp11WhateverTheRequestLineHeld) {
    HostProcess host({"--no-collector"});
    const struct {
        const char *request;
        const char *line;
    } cases[] = {
        {"GET /index.html HTTP/1.1 extra\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /index.html HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 505 HTTP Version not supported"},
        {"\x01\x02 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"DELETE /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET /index.html HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        auto reply = exchange(host.port(), c.request);
        EXPECT_EQ(first_line(reply.received), c.line) << reply.received;
        EXPECT_EQ(reply.received.find("extra"), std::string::npos) << reply.received;
        EXPECT_NE(reply.received.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(reply.closed);
    }
}

TEST(HostReplies, FilesSayTheirTypeIsFinalAndPagesRefuseOtherSitesFrames) {
    HostProcess host({"--no-collector"});
    for (const char *path : {"", "index.html", "layout.css", "theme.js"}) {
        SCOPED_TRACE(path);
        Response file = http(host.url(path), with_headers({}));
        ASSERT_EQ(file.status, 200);
        EXPECT_NE(file.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos)
            << file.head;
        EXPECT_NE(file.head.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"),
                  std::string::npos)
            << file.head;
    }
    // The module's reply is left as it wrote it.
    Response cgi = http(host.url("cgi-bin/whoami.cgi"), with_headers({}));
    EXPECT_EQ(cgi.head.find("nosniff"), std::string::npos) << cgi.head;
    EXPECT_EQ(cgi.head.find("frame-ancestors"), std::string::npos) << cgi.head;
}

TEST(HostReplies, PagesAreOnlyReadWhateverTheMethod) {
    HostProcess host({"--no-collector"});
    for (const char *method : {"PROPFIND", "PUT", "DELETE", "MKCOL", "PATCH", "OPTIONS"}) {
        for (const char *path : {"/", "/index.html", "/missing.html"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            auto reply = exchange(host.port(), std::string(method) + " " + path +
                                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                   "Depth: 1\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(first_line(reply.received), "HTTP/1.1 405 Method Not Allowed");
            EXPECT_NE(reply.received.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos)
                << reply.received;
            EXPECT_EQ(reply.received.find("index.html"), std::string::npos) << reply.received;
        }
    }
    auto head = exchange(host.port(), "HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Connection: close\r\n\r\n");
    EXPECT_EQ(first_line(head.received), "HTTP/1.1 200 OK");
}

// ------------------------------------------------------- digest logins

std::string md5(const std::string &text) {
    char hex[33];
    mg_md5(hex, text.c_str(), nullptr);
    return hex;
}

struct Challenge {
    std::string nonce;
    bool stale = false;
};

Challenge challenge_of(const std::string &reply) {
    Challenge c;
    size_t at = reply.find("WWW-Authenticate: Digest ");
    size_t end = reply.find("\r\n", at);
    if (at == std::string::npos) {
        return c;
    }
    std::string header = reply.substr(at, end - at);
    size_t nonce = header.find("nonce=\"");
    if (nonce != std::string::npos) {
        nonce += 7;
        c.nonce = header.substr(nonce, header.find('"', nonce) - nonce);
    }
    c.stale = header.find("stale=true") != std::string::npos;
    return c;
}

// The Authorization line a client that knows admin's password computes for
// method and uri.
std::string login(const std::string &method, const std::string &uri, const std::string &nonce,
                  unsigned nc, const std::string &password = "s3cret") {
    char count[9];
    std::snprintf(count, sizeof count, "%08x", nc);
    const std::string cnonce = "0a4f113b";
    std::string ha1 = md5("admin:cgi-host:" + password);
    std::string ha2 = md5(method + ":" + uri);
    std::string response = md5(ha1 + ":" + nonce + ":" + count + ":" + cnonce + ":auth:" + ha2);
    return "Authorization: Digest username=\"admin\", realm=\"cgi-host\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", qop=auth, nc=" + count + ", cnonce=\"" + cnonce +
           "\", response=\"" + response + "\"\r\n";
}

std::string send(int port, const std::string &method, const std::string &target,
                 const std::string &authorization) {
    return hosttest::exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                        authorization + "Content-Length: 0\r\n\r\n")
        .received;
}

TEST(HostDigest, ALoginHeaderIsGoodForOneRequestToItsOwnTarget) {
    Scratch scratch;
    HostProcess host({"--no-collector", "--users", scratch.write("users", kUsers).string()});
    const std::string who = "/cgi-bin/whoami.cgi";
    Challenge first = challenge_of(send(host.port(), "GET", who, ""));
    ASSERT_EQ(first.nonce.size(), 64u);
    EXPECT_FALSE(first.stale);
    std::string forged = first.nonce;
    forged.back() = forged.back() == '0' ? '1' : '0';
    // In order: each step's request, and the request its header was made for.
    const struct {
        const char *method, *target;
        const char *for_method, *for_uri;
        unsigned nc;
        std::string nonce;
        const char *password;
        const char *line; // the reply's status line
        bool stale;
    } steps[] = {
        {"GET", who.c_str(), "GET", who.c_str(), 1, first.nonce, "s3cret", "HTTP/1.1 200", false},
        // The same header again, as a listener on the LAN would replay it.
        {"GET", who.c_str(), "GET", who.c_str(), 1, first.nonce, "s3cret", "HTTP/1.1 401", true},
        {"GET", who.c_str(), "GET", who.c_str(), 2, first.nonce, "s3cret", "HTTP/1.1 200", false},
        {"GET", who.c_str(), "GET", who.c_str(), 2, first.nonce, "s3cret", "HTTP/1.1 401", true},
        {"GET", who.c_str(), "GET", who.c_str(), 1, first.nonce, "s3cret", "HTTP/1.1 401", true},
        // A header made for a file, sent with an upload or another name.
        {"POST", "/cgi-bin/set_style.cgi", "GET", "/theme.js", 3, first.nonce, "s3cret",
         "HTTP/1.1 401", false},
        {"GET", who.c_str(), "GET", "/theme.js", 4, first.nonce, "s3cret", "HTTP/1.1 401", false},
        {"POST", who.c_str(), "GET", who.c_str(), 5, first.nonce, "s3cret", "HTTP/1.1 401", false},
        {"GET", "/cgi-bin/whoami.cgi?a=1", "GET", "/cgi-bin/whoami.cgi?a=2", 6, first.nonce,
         "s3cret", "HTTP/1.1 401", false},
        {"GET", "/cgi-bin/whoami.cgi?a=%41", "GET", "/cgi-bin/whoami.cgi?a=%41", 7, first.nonce,
         "s3cret", "HTTP/1.1 200", false},
        // Counts may skip, as parallel requests of a browser make them.
        {"GET", who.c_str(), "GET", who.c_str(), 0x20, first.nonce, "s3cret", "HTTP/1.1 200",
         false},
        {"GET", who.c_str(), "GET", who.c_str(), 0x21, forged, "s3cret", "HTTP/1.1 401", false},
        {"GET", who.c_str(), "GET", who.c_str(), 0x22, first.nonce, "guess", "HTTP/1.1 401", false},
        {"GET", "/", "GET", "/", 0x23, first.nonce, "s3cret", "HTTP/1.1 200", false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.method) + " " + s.target + " with a header for " + s.for_method +
                     " " + s.for_uri + " nc " + std::to_string(s.nc));
        std::string reply = send(host.port(), s.method, s.target,
                                 login(s.for_method, s.for_uri, s.nonce, s.nc, s.password));
        EXPECT_EQ(reply.substr(0, 12), s.line) << reply;
        if (std::string(s.line) == "HTTP/1.1 401") {
            EXPECT_EQ(challenge_of(reply).stale, s.stale) << reply;
            EXPECT_EQ(reply.find("\"name\""), std::string::npos) << "a handler ran";
        }
    }
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(HostDigest, MalformedLoginHeadersGet401) {
    Scratch scratch;
    HostProcess host({"--no-collector", "--users", scratch.write("users", kUsers).string()});
    const std::string who = "/cgi-bin/whoami.cgi";
    const std::string nonce = challenge_of(send(host.port(), "GET", who, "")).nonce;
    unsigned nc = 0;
    auto valid = [&] { return login("GET", who, nonce, ++nc); };
    const std::string cases[] = {
        replaced(valid(), "Digest ", "Basic "),
        "Authorization: Digest\r\n",
        "Authorization: Digest \r\n",
        valid().substr(0, valid().find("response=\"") + 13) + "\r\n",
        replaced(valid(), "Digest ", "Digest username=\"admin\", "),
        replaced(valid(), "username=\"admin\"", "username=\"\""),
        replaced(valid(), "username=\"admin\"", "username=\"guest\""),
        replaced(valid(), "qop=auth, ", ""),
        replaced(valid(), "qop=auth", "qop=auth-int"),
        replaced(valid(), "\r\n", ", algorithm=SHA-256\r\n"),
        replaced(valid(), "nc=0000000", "nc="),
        replaced(valid(), "cnonce=\"0a4f113b\"", "cnonce=\"\""),
        replaced(valid(), "realm=\"cgi-host\"", "realm=\"other\""),
        replaced(valid(), nonce, nonce.substr(0, 63)),
        replaced(valid(), "\r\n", ", stray\r\n"),
        "Authorization: Digest " + std::string(8000, '"') + "\r\n",
    };
    for (const std::string &header : cases) {
        SCOPED_TRACE(header);
        std::string reply = send(host.port(), "GET", who, header);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 401") << reply;
    }
    std::string good = send(host.port(), "GET", who, valid());
    EXPECT_EQ(good.substr(0, 12), "HTTP/1.1 200") << good;
}

TEST(HostDigest, AnExpiredNonceGetsAStaleChallengeWhoseNonceWorks) {
    Scratch scratch;
    HostProcess host({"--no-collector", "--users", scratch.write("users", kUsers).string(),
                      "--nonce-lifetime", "0.3"});
    const std::string who = "/cgi-bin/whoami.cgi";
    Challenge first = challenge_of(send(host.port(), "GET", who, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::string late = send(host.port(), "GET", who, login("GET", who, first.nonce, 1));
    EXPECT_EQ(late.substr(0, 12), "HTTP/1.1 401") << late;
    Challenge renewed = challenge_of(late);
    EXPECT_TRUE(renewed.stale) << late;
    ASSERT_NE(renewed.nonce, first.nonce);
    std::string again = send(host.port(), "GET", who, login("GET", who, renewed.nonce, 1));
    EXPECT_EQ(again.substr(0, 12), "HTTP/1.1 200") << again;
}

size_t discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

TEST(HostDigest, LibcurlLogsInOnOneHandleForPagesAndCgiRequests) {
    Scratch scratch;
    HostProcess host({"--no-collector", "--users", scratch.write("users", kUsers).string()});
    // With --users any name of the host may be used: the LAN knows it by its own.
    Response named = http(host.url("cgi-bin/whoami.cgi"), with_headers({"Host: router.lan"}));
    EXPECT_EQ(named.status, 401) << named.raw();

    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(curl, CURLOPT_USERPWD, "admin:s3cret");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    for (const char *path : {"cgi-bin/whoami.cgi", "cgi-bin/whoami.cgi", "theme.js", ""}) {
        SCOPED_TRACE(path);
        curl_easy_setopt(curl, CURLOPT_URL, host.url(path).c_str());
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        EXPECT_EQ(status, 200);
    }
    curl_easy_cleanup(curl);
}

} // namespace
