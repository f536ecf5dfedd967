// SPDX-License-Identifier: MIT
// rule_check.cgi through cgi-call: a whole rule read and printed back, and
// the replies of a refused field.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using cgitest::run_program;

std::string reply(std::string_view body) {
    return std::string(cgitest::kStatusLine) + std::string(cgitest::kHeader) + std::string(body);
}

std::string rule_check(const std::string &body) {
    cgitest::Run run = run_program({CGI_CALL_PATH, "/cgi-bin/rule_check.cgi", body});
    EXPECT_EQ(run.status, 0);
    return run.out;
}

TEST(RuleCheck, PrintsEveryFieldBack) {
    EXPECT_BYTES(
        rule_check("protocol=udp&start_port=53&timer_enable=1&timer_day=6+7&start_hour=8"
                   "&start_minute=0&end_hour=18&end_minute=30&user_type=2&ugid=1,5,"
                   "&wan_host_flag=dns&dns_txt=example.com&charge_mode=3&charge_flow=100"),
        reply(R"({"protocol":"udp","start_port":"53","end_port":"53","src_start_port":"1",)"
              R"("src_end_port":"65535","timer_enable":"1","timer_day":"7 6","start_hour":"8",)"
              R"("start_minute":"0","end_hour":"18","end_minute":"30","user_type":"2",)"
              R"("ugid":"1,5,","wan_host_flag":"dns","dns_txt":"example.com","charge_mode":"3",)"
              R"("flow":{"total_flow":"104857600","remain_flow":"104857600"},)"
              R"("charge_summary":"3,100-100,"})"));
    EXPECT_BYTES(
        rule_check(R"({"protocol":"tcp","timer_enable":"2","nr":"1","time000":"7","user_type":"1",)"
                   R"("lan_host_flag":"host","lan_host_ip":"10.0.0.1",)"
                   R"("lan_host_mask":"255.255.255.255","wan_host_flag":"all"})"),
        reply(R"({"protocol":"tcp","start_port":"1","end_port":"65535","src_start_port":"1",)"
              R"("src_end_port":"65535","timer_enable":"2","time_group":[{"gid":"7"}],)"
              R"("user_type":"1","lan_host_flag":"","lan_host_flag":"host",)"
              R"("lan_host_ip":"10.0.0.1","lan_host_mask":"255.255.255.255",)"
              R"("wan_host_flag":"all","wan_host_ip":"0.0.0.0",)"
              R"("wan_host_mask":"255.255.255.255","charge_mode":"0","charge_summary":"0,,"})"));
}

TEST(RuleCheck, AnswersTheFirstRefusedField) {
    const std::string rest = "&timer_enable=0&user_type=1&wan_host_flag=all";
    const struct {
        std::string body;
        const char *reply;
    } cases[] = {
        {"start_port=80" + rest, R"({"err_no":"13","err_msg":"number err"})"},
        {"protocol=tcp&timer_enable=7&user_type=1&wan_host_flag=all",
         R"({"err_no":"1","err_msg":"data err"})"},
        {"protocol=tcp&timer_enable=0&user_type=1&lan_host_flag=host&wan_host_flag=all",
         R"({"err_no":"3","err_msg":"ip err"})"},
        {"protocol=tcp&timer_enable=0&user_type=1",
         R"({"err_no":"2","err_msg":"parameter is null"})"},
        // The charge parser's own reply, and nothing after it.
        {"protocol=tcp" + rest + "&charge_mode=2&charge_hour=1",
         R"({"err_no":"2","err_msg":"parameter is null"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_BYTES(rule_check(c.body), reply(c.reply));
    }
}

} // namespace
