// SPDX-License-Identifier: MIT
// rule_check.cgi: reads every field of an access rule from the request into
// the records a handler keeps, and answers with the rule printed back, or
// with the number and message of the first field that was refused.
#include <cstring>

#include "handlers.h"
#include "reply.h"

namespace demo {
namespace {

// The records a rule is made of; each parser expects its record zeroed.
struct Rule {
    uint8_t protocol;
    proto_port ports;
    time_union schedule;
    ip_union source;
    dst_ip destination;
    charge_info charge;
};

// The charge parser has answered the client itself when it gives this.
constexpr int kChargeAnswered = 19;

int parse_fields(cgi_form *form, char **page, Rule *rule) {
    if (int rc = cgi_set_protocol_and_port(0, form, page, &rule->protocol, &rule->ports)) {
        return rc;
    }
    if (int rc = cgi_get_time_cgi(0, form, page, &rule->schedule)) {
        return rc;
    }
    if (int rc = cgi_get_src_ip_cgi(0, form, page, &rule->source)) {
        return rc;
    }
    if (int rc = cgi_get_dst_ip_cgi(0, form, page, &rule->destination)) {
        return rc;
    }
    return cgi_get_charge_cgi(0, form, page, &rule->charge);
}

} // namespace

int32_t rule_check(int32_t, cgi_form *form, char **page) {
    Rule rule;
    std::memset(&rule, 0, sizeof rule);
    int rc = parse_fields(form, page, &rule);
    if (rc == kChargeAnswered) {
        return 0;
    }
    if (rc != 0) {
        reply_error(rc);
        return 0;
    }

    // The printers write members at the reply's cursor and move it on.
    reply_begin();
    cgi_print_protocol_and_port(&p_cgi_buf, &rule.protocol, &rule.ports);
    cgi_print_time_union(&p_cgi_buf, &rule.schedule);
    cgi_print_ip_union(&p_cgi_buf, &rule.source);
    cgi_print_dst_ip(&p_cgi_buf, &rule.destination);
    char summary[41];
    cgi_print_charge_cgi(&rule.charge, &p_cgi_buf, summary);
    reply_add(R"("charge_summary":"%s",)", summary);
    reply_send();
    return 0;
}

} // namespace demo
