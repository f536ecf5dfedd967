// SPDX-License-Identifier: MIT
// The example libraries that cgi-fuzz is shown and tested on, built plainly
// and run through cgi-call: every row answers the request its page sends,
// and the commands they would run leave their marker when they really run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

using cgitest::run_program;

struct RowCase {
    const char *library;
    const char *name;
    const char *body;
    const char *reply;
};

TEST(VulnerableExamples, EveryRowAnswersAnOrdinaryRequest) {
    const RowCase kCases[] = {
        {CGI_VULNERABLE_LIB, "diag_ping.cgi", "action=status", R"({"err_no":"0","status":"idle"})"},
        {CGI_VULNERABLE_LIB, "nslookup.cgi", "mode=off", R"({"err_no":"0","mode":"off"})"},
        {CGI_VULNERABLE_LIB, "nslookup.cgi", "mode=lookup&name=a;b", R"({"err_no":"1"})"},
        {CGI_VULNERABLE_LIB, "log_view.cgi", "view=log&file=no-such.log", R"({"err_no":"5"})"},
        {CGI_VULNERABLE_LIB, "set_label.cgi", "op=rename&label=lan1",
         R"({"err_no":"0","label":"lan1"})"},
        {CGI_VULNERABLE_LIB, "vlan_mask.cgi", "mode=tag&bit=3", R"({"err_no":"0","mask":"8"})"},
        {CGI_VULNERABLE_LIB, "fw_fetch.cgi", "action=status", R"({"err_no":"0","status":"idle"})"},
        {CGI_CLEAN_LIB, "diag_exec.cgi", "action=status", R"({"err_no":"0","status":"idle"})"},
        {CGI_CLEAN_LIB, "diag_checked.cgi", "action=diag&host=1.2.3.4;reboot", R"({"err_no":"3"})"},
        {CGI_CLEAN_LIB, "log_pick.cgi", "view=log&file=../../etc/passwd", R"({"err_no":"1"})"},
        {CGI_CLEAN_LIB, "set_label.cgi", "op=rename&label=a-label-longer-than-its-buffer",
         R"({"err_no":"0","label":"a-label-longer-"})"},
        {CGI_CLEAN_LIB, "vlan_mask.cgi", "mode=tag&bit=30",
         R"({"err_no":"0","mask":"1073741824"})"},
        {CGI_CLEAN_LIB, "vlan_mask.cgi", "mode=tag&bit=32", R"({"err_no":"12"})"},
    };
    for (const RowCase &c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.body);
        cgitest::Run run = run_program(
            {CGI_CALL_PATH, "--handlers", c.library, std::string("/cgi-bin/") + c.name, c.body});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out,
                  std::string(cgitest::kStatusLine) + std::string(cgitest::kHeader) + c.reply);
    }
}

// What the fuzzer's tests look for when they show that nothing ran.
TEST(VulnerableExamples, CommandsThatRunLeaveTheirMarker) {
    struct MarkerCase {
        const char *library;
        const char *name;
        const char *body;
        const char *marker;
    };
    const MarkerCase kCases[] = {
        {CGI_VULNERABLE_LIB, "diag_ping.cgi", "action=diag&host=127.0.0.1",
         "/tmp/cgi-fuzz-ran-diag_ping"},
        {CGI_CLEAN_LIB, "diag_exec.cgi", "action=diag&host=127.0.0.1",
         "/tmp/cgi-fuzz-ran-diag_exec"},
    };
    for (const MarkerCase &c : kCases) {
        SCOPED_TRACE(c.name);
        unlink(c.marker);
        cgitest::Run run = run_program(
            {CGI_CALL_PATH, "--handlers", c.library, std::string("/cgi-bin/") + c.name, c.body});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(access(c.marker, F_OK), 0);
        unlink(c.marker);
    }
}

} // namespace
