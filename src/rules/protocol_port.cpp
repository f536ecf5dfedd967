// SPDX-License-Identifier: MIT
// A rule's protocol and its two port ranges: read from the form into the
// protocol byte and a proto_port, and printed back as JSON members.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <cgiruntime/response.h>
#include <cgiruntime/rules.h>

#include "response/append.h"
#include "rules/form_fields.h"

static_assert(offsetof(proto_port, aux) == 0);
static_assert(offsetof(proto_port, src_start_port) == 4);
static_assert(offsetof(proto_port, src_end_port) == 6);
static_assert(offsetof(proto_port, start_port) == 8);
static_assert(offsetof(proto_port, end_port) == 10);
static_assert(sizeof(proto_port) == 12);

namespace {

using cgi::response::append;

struct ProtocolName {
    std::string_view name;
    uint8_t number;
};

// In the order the parse tries them; "all" is also what any unknown number
// prints as.
constexpr ProtocolName kProtocols[] = {
    {"all", CGI_PROTO_ALL},   {"tcp", CGI_PROTO_TCP},         {"udp", CGI_PROTO_UDP},
    {"icmp", CGI_PROTO_ICMP}, {"tcp+udp", CGI_PROTO_TCP_UDP},
};

constexpr uint16_t kFirstPort = 1;
constexpr uint16_t kLastPort = 65535;

struct PortRange {
    uint16_t start;
    uint16_t end;
};

constexpr PortRange kEveryPort = {kFirstPort, kLastPort};

const ProtocolName *protocol_named(std::string_view name) {
    for (const ProtocolName &p : kProtocols) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const char *protocol_text(uint8_t number) {
    for (const ProtocolName &p : kProtocols) {
        if (p.number == number) {
            return p.name.data();
        }
    }
    return kProtocols[0].name.data();
}

// Only the low 16 bits of the number remain: '70000' is 4464, '-1' 65535.
uint16_t port_value(const char *text) {
    return text != nullptr ? static_cast<uint16_t>(cgi::rules::read_decimal(text)) : 0;
}

// A port of 0 counts as not given: one given end stands for both, none for
// every port.
PortRange destination_range(const char *start_text, const char *end_text) {
    PortRange range = {port_value(start_text), port_value(end_text)};
    if (range.start != 0 && range.end == 0) {
        range.end = range.start;
    } else if (range.end != 0 && range.start == 0) {
        range.start = range.end;
    } else if (range.start == 0 && range.end == 0) {
        range = kEveryPort;
    }
    return range;
}

// Here only an absent key counts as not given: a present '0' stays 0.
PortRange source_range(const char *start_text, const char *end_text) {
    if (start_text == nullptr && end_text == nullptr) {
        return kEveryPort;
    }
    PortRange range = {port_value(start_text), port_value(end_text)};
    if (end_text == nullptr) {
        range.end = range.start;
    } else if (start_text == nullptr) {
        range.start = range.end;
    }
    return range;
}

} // namespace

extern "C" CGI_API int cgi_set_protocol_and_port(int, cgi_form *form, char **, uint8_t *protocol,
                                                 proto_port *rec) {
    const char *name = get_form_value(form, "protocol");
    const char *start = get_form_value(form, "start_port");
    const char *end = get_form_value(form, "end_port");
    const char *src_start = get_form_value(form, "src_start_port");
    const char *src_end = get_form_value(form, "src_end_port");
    if (name == nullptr) {
        return CGI_ERR_NUMBER;
    }

    // An unknown name keeps the old byte and is read as a protocol with ports.
    const ProtocolName *known = protocol_named(name);
    if (known != nullptr) {
        *protocol = known->number;
    }
    bool all = known != nullptr && known->number == CGI_PROTO_ALL;

    PortRange ports = all ? kEveryPort : destination_range(start, end);
    if (ports.end < ports.start) {
        return CGI_ERR_NUMBER;
    }
    PortRange source = source_range(src_start, src_end);
    if (source.end < source.start) {
        return CGI_ERR_NUMBER;
    }
    rec->start_port = ports.start;
    rec->end_port = ports.end;
    rec->src_start_port = source.start;
    rec->src_end_port = source.end;
    return 0;
}

extern "C" CGI_API int cgi_print_protocol_and_port(char **cursor, const uint8_t *protocol,
                                                   const proto_port *rec) {
    append(cursor, R"("protocol":"%s",)", protocol_text(*protocol));
    append(cursor, R"("start_port":"%d",)", rec->start_port);
    append(cursor, R"("end_port":"%d",)", rec->end_port);
    append(cursor, R"("src_start_port":"%d",)", rec->src_start_port);
    append(cursor, R"("src_end_port":"%d",)", rec->src_end_port);
    return 0;
}
