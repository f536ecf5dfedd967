// SPDX-License-Identifier: MIT
// The cgi-call tool end to end: a separate process loading the module the
// way a host does.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using cgitest::kHeader;
using cgitest::kStatusLine;
using cgitest::run_program;

std::string reply(std::string_view body) {
    return std::string(kStatusLine) + std::string(kHeader) + std::string(body);
}

TEST(CgiCall, UnknownNamePrintsTheNotImplementedReply) {
    cgitest::Run run = run_program({CGI_CALL_PATH, "/cgi-bin/nothing.cgi"});
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(run.out, reply(cgitest::kNotImplemented));
}

TEST(CgiCall, EchoShowsThePairsFromEitherBodySource) {
    std::string expected =
        reply(R"({"pairs":[{"name":"a","value":"1"},{"name":"b","value":"x y"}],"json":"no"})");
    EXPECT_BYTES(run_program({CGI_CALL_PATH, "/cgi-bin/echo.cgi", "a=1&b=x%20y"}).out, expected);
    EXPECT_BYTES(run_program({CGI_CALL_PATH, "--on-stdin", "/cgi-bin/echo.cgi", "a=1&b=x+y"}).out,
                 expected);
    EXPECT_BYTES(
        run_program({CGI_CALL_PATH, "--body-file", "-", "/cgi-bin/echo.cgi"}, "a=1&b=x+y").out,
        expected);
}

TEST(CgiCall, FlagsBecomeTheUserAndClient) {
    cgitest::Run run = run_program(
        {CGI_CALL_PATH, "--user", "guest", "--perm", "3", "--ip", "10.1.2.3", "/whoami.cgi"});
    EXPECT_BYTES(run.out,
                 reply(R"({"name":"guest","perm":"3","check_type":"0","perm_mask":"4294967295",)"
                       R"("log_ip":"10.1.2.3"})"));
}

TEST(CgiCall, PermissionGateRefusesOtherUsers) {
    EXPECT_BYTES(run_program({CGI_CALL_PATH, "--perm", "1", "/admin_echo.cgi"}).out, reply("44"));
    EXPECT_BYTES(
        run_program({CGI_CALL_PATH, "--perm", "1", "--check-type", "2", "/admin_echo.cgi"}).out,
        reply(R"({"pairs":[],"json":"no"})"));
}

TEST(CgiCall, ValuesReadsTypedValuesFromEitherEncoding) {
    const std::string expected =
        reply(R"({"count":"42","ip":"10.0.0.1","ip_usable":"1","enabled":"1","slots":["3","7"],)"
              R"("name":"my router","name_ok":"0"})");
    EXPECT_BYTES(run_program({CGI_CALL_PATH, "/values.cgi",
                              "count=42&ip=10.0.0.1&enabled=true&n=2&slot000=3&slot001=7&"
                              "name=my+router"})
                     .out,
                 expected);
    EXPECT_BYTES(run_program({CGI_CALL_PATH, "--on-stdin", "/values.cgi",
                              R"({"count":42,"ip":"10.0.0.1","enabled":true,"n":"2",)"
                              R"("slot000":3,"slot001":"7","name":"my\\u0020router"})"})
                     .out,
                 expected);
    EXPECT_BYTES(run_program({CGI_CALL_PATH, "/values.cgi", "count=x&ip=1.2.3&n=1&slot000=16"}).out,
                 reply(R"x({"count":"","ip":"","ip_err":"string must contain 3 dots (.)",)x"
                       R"("enabled":"0","slots_err":"data err"})"));
}

TEST(CgiCall, HelpDocumentsEveryFlag) {
    cgitest::Run run = run_program({CGI_CALL_PATH, "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char *flag : {"--body-file", "--on-stdin", "--upload", "--perm", "--check-type",
                             "--user", "--ip", "--handlers", "--style-live", "--style-backup"}) {
        EXPECT_NE(run.out.find(flag), std::string::npos) << flag;
    }
    EXPECT_EQ(run_program({CGI_CALL_PATH}).status, 2);
}

} // namespace
