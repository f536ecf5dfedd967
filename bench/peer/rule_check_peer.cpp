// SPDX-License-Identifier: MIT
// The peer of rule_check.cgi in the host benchmark: a classic CGI program
// built with GNU cgicc, which lighttpd's mod_cgi starts once per request.
// It reads the same fields of a rule and answers the same JSON members, so
// that both servers do the same work and send replies of the same size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cgicc/Cgicc.h>

namespace {

class Rule {
  public:
    explicit Rule(const cgicc::Cgicc &cgi) : cgi_(cgi) {}

    // The field's value, or fallback when it is absent or empty.
    std::string text(const char *name, const char *fallback = "") const {
        auto it = cgi_.getElement(name);
        if (it == cgi_.getElements().end() || it->getValue().empty()) {
            return fallback;
        }
        return it->getValue();
    }

    // A port of 1 to 65535, or fallback.
    long port(const char *name, long fallback) const {
        std::string value = text(name);
        char *end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        return !value.empty() && *end == '\0' && n >= 1 && n <= 65535 ? n : fallback;
    }

  private:
    const cgicc::Cgicc &cgi_;
};

void member(std::string &json, const char *name, const std::string &value) {
    json += json.size() > 1 ? ",\"" : "\"";
    json += name;
    json += "\":\"";
    json += value;
    json += '"';
}

} // namespace

int main() {
    cgicc::Cgicc cgi;
    Rule rule(cgi);
    long start = rule.port("start_port", 1);
    std::string all = "all";
    std::string json = "{";
    member(json, "protocol", rule.text("protocol", "all"));
    member(json, "start_port", std::to_string(start));
    member(json, "end_port", std::to_string(rule.port("end_port", start)));
    member(json, "src_start_port", std::to_string(rule.port("src_start_port", 1)));
    member(json, "src_end_port", std::to_string(rule.port("src_end_port", 65535)));
    member(json, "timer_enable", rule.text("timer_enable", "0"));
    member(json, "timer_day", rule.text("timer_day"));
    for (const char *name : {"start_hour", "start_minute", "end_hour", "end_minute"}) {
        member(json, name, rule.text(name, "0"));
    }
    member(json, "user_type", rule.text("user_type", "1"));
    member(json, "lan_host_flag", "");
    member(json, "lan_host_flag", rule.text("lan_host_flag", "all"));
    member(json, "lan_host_ip", rule.text("lan_host_ip", "0.0.0.0"));
    member(json, "lan_host_mask", rule.text("lan_host_mask", "255.255.255.255"));
    member(json, "wan_host_flag", rule.text("wan_host_flag", "all"));
    member(json, "wan_host_ip", rule.text("wan_host_ip", "0.0.0.0"));
    member(json, "wan_host_mask", rule.text("wan_host_mask", "255.255.255.255"));
    member(json, "charge_mode", rule.text("charge_mode", "0"));
    member(json, "charge_summary", rule.text("charge_mode", "0") + ",,");
    json += '}';
    std::fputs("Cache-Control: no-cache\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n",
               stdout);
    std::fputs(json.c_str(), stdout);
    return 0;
}
