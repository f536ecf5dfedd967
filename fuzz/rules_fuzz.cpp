// SPDX-License-Identifier: MIT
// The rule field codecs: a form parsed from the input, every rule parser
// into zeroed records, and every printer back into cgi_buf, once with the
// whole buffer and once with a little room at its very end (the room is
// taken from the first input byte). The input's own bytes, taken as
// records, go through the printers too, since a handler's records may hold
// anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <cgiruntime/cgi.h>

#include "host.h"

namespace {

struct Records {
    uint8_t protocol;
    proto_port ports;
    time_union schedule;
    time_union groups;
    ip_union source;
    dst_ip destination;
    charge_info changed;
    charge_info charge;
};

constexpr size_t kSummarySize = 41;

using cgifuzz::expect;

// Each parser on its own record, whatever the others gave.
void parse_all(cgi_form *form, Records &r) {
    char *page = nullptr;
    cgi_set_protocol_and_port(0, form, &page, &r.protocol, &r.ports);
    cgi_get_time_cgi(0, form, &page, &r.schedule);
    cgi_get_gtime_cgi(0, form, &page, &r.groups);
    cgi_get_src_ip_cgi(0, form, &page, &r.source);
    cgi_get_dst_ip_cgi(0, form, &page, &r.destination);
    cgi_change_charge_cgi(0, form, &page, &r.changed);
    cgi_get_charge_cgi(0, form, &page, &r.charge);
}

// Every printer from start, with room bytes offered; the text must stay
// inside cgi_buf and terminated there.
void print_all(const Records &r, char *start, int32_t room) {
    p_cgi_buf = start;
    cgi_len = room;
    cgi_print_protocol_and_port(&p_cgi_buf, &r.protocol, &r.ports);
    cgi_print_time_union(&p_cgi_buf, &r.schedule);
    cgi_print_time_union(&p_cgi_buf, &r.groups);
    cgi_print_ip_union(&p_cgi_buf, &r.source);
    cgi_print_dst_ip(&p_cgi_buf, &r.destination);
    // Exactly the size the printer is promised, on the heap.
    std::unique_ptr<char, cgifuzz::FreeDeleter> summary(
        static_cast<char *>(std::malloc(kSummarySize)));
    cgi_print_charge_cgi(&r.changed, &p_cgi_buf, summary.get());
    expect(std::memchr(summary.get(), '\0', kSummarySize) != nullptr, "summary not terminated");
    cgi_print_charge_cgi(&r.charge, &p_cgi_buf, summary.get());

    char *end = cgi_buf + CGI_BUF_SIZE;
    expect(p_cgi_buf >= start && p_cgi_buf < end, "cursor left the buffer");
    expect(cgi_len >= 1 && p_cgi_buf + cgi_len <= end, "room counts past the buffer");
    expect(std::memchr(start, '\0', static_cast<size_t>(end - start)) != nullptr,
           "text not terminated inside the buffer");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    cgifuzz::Text body(data, size);
    cgi_form form{};
    parse_CGI_encoded(&form, body.get());

    Records parsed{};
    parse_all(&form, parsed);
    print_all(parsed, cgi_buf, CGI_BUF_SIZE);
    int32_t little = 1 + data[0];
    print_all(parsed, cgi_buf + CGI_BUF_SIZE - little, little);
    list_clear(&form);

    Records raw{};
    std::memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    print_all(raw, cgi_buf, CGI_BUF_SIZE);
    return 0;
}
