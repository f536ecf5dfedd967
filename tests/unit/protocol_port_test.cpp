// SPDX-License-Identifier: MIT
// The protocol byte and the two port ranges: read from forms, printed back.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

using cgitest::Form;

// What the printer wrote from the start of cgi_buf, after checking that the
// cursor and cgi_len moved together and the text is terminated.
std::string printed(uint8_t protocol, const proto_port &rec) {
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    EXPECT_EQ(cgi_print_protocol_and_port(&p_cgi_buf, &protocol, &rec), 0);
    size_t length = static_cast<size_t>(p_cgi_buf - cgi_buf);
    EXPECT_EQ(*p_cgi_buf, '\0');
    EXPECT_EQ(cgi_len, static_cast<int32_t>(CGI_BUF_SIZE - length));
    return std::string(cgi_buf, length);
}

constexpr uint8_t kOldProtocol = 99;
// A record the parse must either fill or leave alone; aux is never touched.
constexpr proto_port kOldRecord = {0xA5A5A5A5u, 11, 22, 33, 44};

struct ParseCase {
    const char *body;
    int result;
    uint8_t protocol;
    uint16_t start, end, src_start, src_end;
};

void expect_parse(const ParseCase &c) {
    Form form(c.body);
    uint8_t protocol = kOldProtocol;
    proto_port rec = kOldRecord;
    EXPECT_EQ(cgi_set_protocol_and_port(0, form.get(), nullptr, &protocol, &rec), c.result);
    EXPECT_EQ(protocol, c.protocol);
    EXPECT_EQ(rec.aux, kOldRecord.aux);
    EXPECT_EQ(rec.start_port, c.start);
    EXPECT_EQ(rec.end_port, c.end);
    EXPECT_EQ(rec.src_start_port, c.src_start);
    EXPECT_EQ(rec.src_end_port, c.src_end);
}

TEST(SetProtocolAndPort, ProtocolNamesAndPortRanges) {
    const ParseCase cases[] = {
        {"start_port=80&end_port=90", 13, kOldProtocol, 33, 44, 11, 22},
        // "all" takes every port without looking at the given ones.
        {"protocol=all&start_port=100&end_port=50", 0, 0, 1, 65535, 1, 65535},
        {"protocol=tcp", 0, 6, 1, 65535, 1, 65535},
        {"protocol=tcp&start_port=80", 0, 6, 80, 80, 1, 65535},
        {"protocol=udp&end_port=443", 0, 17, 443, 443, 1, 65535},
        {"protocol=icmp&start_port=0&end_port=0", 0, 1, 1, 65535, 1, 65535},
        {"protocol=tcp%2Budp&start_port=20&end_port=21", 0, 255, 20, 21, 1, 65535},
        {"protocol=tcp&start_port=100&end_port=50", 13, 6, 33, 44, 11, 22},
        // Unknown names keep the old byte but read ports like "tcp".
        {"protocol=TCP&start_port=80&end_port=81", 0, kOldProtocol, 80, 81, 1, 65535},
        {"protocol=gre", 0, kOldProtocol, 1, 65535, 1, 65535},
        {"protocol=gre&start_port=9&end_port=8", 13, kOldProtocol, 33, 44, 11, 22},
        // Only the low 16 bits remain; 65536 is 0, which counts as not given.
        {"protocol=tcp&start_port=65536", 0, 6, 1, 65535, 1, 65535},
        {"protocol=tcp&start_port=70000&end_port=-1", 0, 6, 4464, 65535, 1, 65535},
        // Whatever the width of long: 2^32 + 80, 2^31 + 80 and -2^32 + 80
        // are all 80; past 64 bits a number reads as its nearest end.
        {"protocol=tcp&start_port=4294967376", 0, 6, 80, 80, 1, 65535},
        {"protocol=tcp&start_port=2147483728&end_port=8589934673", 0, 6, 80, 81, 1, 65535},
        {"protocol=tcp&src_start_port=-4294967216&src_end_port=4294967396", 0, 6, 1, 65535, 80,
         100},
        {"protocol=tcp&start_port=99999999999999999999", 0, 6, 65535, 65535, 1, 65535},
        {"protocol=tcp&start_port=-99999999999999999999&end_port=7", 0, 6, 7, 7, 1, 65535},
        {"protocol=tcp&start_port=+8080x&end_port=9090.5", 0, 6, 8080, 9090, 1, 65535},
        {"protocol=tcp&start_port=abc&end_port=25", 0, 6, 25, 25, 1, 65535},
        // A source key that is present counts, even as 0.
        {"protocol=tcp&src_start_port=0", 0, 6, 1, 65535, 0, 0},
        {"protocol=tcp&src_start_port=0&src_end_port=0", 0, 6, 1, 65535, 0, 0},
        {"protocol=tcp&src_end_port=3000", 0, 6, 1, 65535, 3000, 3000},
        {"protocol=tcp&src_start_port=1000&src_end_port=2000", 0, 6, 1, 65535, 1000, 2000},
        {"protocol=tcp&src_start_port=2000&src_end_port=1000", 13, 6, 33, 44, 11, 22},
        {"protocol=all&src_start_port=5&src_end_port=4", 13, 0, 33, 44, 11, 22},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.body);
        expect_parse(c);
    }
}

TEST(SetProtocolAndPort, RefusedOrEmptyValuesCountAsAbsent) {
    cgitest::ConsoleCapture console;
    const ParseCase cases[] = {
        {"protocol=&start_port=1", 13, kOldProtocol, 33, 44, 11, 22},
        {"protocol=%3Ctcp%3E", 13, kOldProtocol, 33, 44, 11, 22},
        {"protocol=udp&start_port=%2280%22&end_port=90", 0, 17, 90, 90, 1, 65535},
        {"protocol=udp&src_start_port=&src_end_port=", 0, 17, 1, 65535, 1, 65535},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.body);
        expect_parse(c);
    }
    EXPECT_NE(console.text().find("Error: <tcp> have special char"), std::string::npos);
}

TEST(SetProtocolAndPort, JsonBodies) {
    const ParseCase cases[] = {
        {R"({"protocol":"tcp","start_port":"80","end_port":"90"})", 0, 6, 80, 90, 1, 65535},
        // A JSON value is URL-decoded too: a plus sign must come as %2B.
        {R"({"protocol":"tcp%2Budp","src_start_port":"0"})", 0, 255, 1, 65535, 0, 0},
        {R"({"protocol":"tcp+udp"})", 0, kOldProtocol, 1, 65535, 1, 65535},
        {R"({"protocol":"udp","start_port":53,"src_start_port":"9","src_end_port":"8"})", 13, 17,
         33, 44, 11, 22},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.body);
        expect_parse(c);
    }
}

// aux, then the source range and the destination range, each port a 16-bit
// word in the machine's byte order.
TEST(SetProtocolAndPort, RecordLayout) {
    Form form("protocol=tcp&start_port=80&end_port=443&src_start_port=1024&src_end_port=2048");
    uint8_t protocol = 0;
    proto_port rec{};
    ASSERT_EQ(cgi_set_protocol_and_port(0, form.get(), nullptr, &protocol, &rec), 0);
    const std::string expected = std::endian::native == std::endian::big
                                     ? std::string("\0\0\0\0\x04\x00\x08\x00\x00\x50\x01\xBB", 12)
                                     : std::string("\0\0\0\0\x00\x04\x00\x08\x50\x00\xBB\x01", 12);
    EXPECT_BYTES(std::string(reinterpret_cast<const char *>(&rec), sizeof rec), expected);
}

TEST(PrintProtocolAndPort, EveryProtocolNameAndUnsignedPorts) {
    struct Case {
        uint8_t protocol;
        proto_port rec;
        const char *json;
    } cases[] = {
        {6,
         {0, 1, 65535, 80, 80},
         R"("protocol":"tcp","start_port":"80","end_port":"80","src_start_port":"1","src_end_port":"65535",)"},
        {17,
         {0, 0, 0, 53, 53},
         R"("protocol":"udp","start_port":"53","end_port":"53","src_start_port":"0","src_end_port":"0",)"},
        {1,
         {7, 2, 3, 4, 5},
         R"("protocol":"icmp","start_port":"4","end_port":"5","src_start_port":"2","src_end_port":"3",)"},
        {255,
         {0, 1, 65535, 1, 65535},
         R"("protocol":"tcp+udp","start_port":"1","end_port":"65535","src_start_port":"1","src_end_port":"65535",)"},
        {0,
         {0, 1, 65535, 1, 65535},
         R"("protocol":"all","start_port":"1","end_port":"65535","src_start_port":"1","src_end_port":"65535",)"},
        {47,
         {0, 65535, 65535, 65535, 65535},
         R"("protocol":"all","start_port":"65535","end_port":"65535","src_start_port":"65535","src_end_port":"65535",)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.protocol));
        EXPECT_BYTES(printed(c.protocol, c.rec), c.json);
    }
}

TEST(PrintProtocolAndPort, PrintsWhatWasParsed) {
    Form form("protocol=udp&start_port=5000&src_end_port=7");
    uint8_t protocol = 0;
    proto_port rec{};
    ASSERT_EQ(cgi_set_protocol_and_port(0, form.get(), nullptr, &protocol, &rec), 0);
    EXPECT_BYTES(
        printed(protocol, rec),
        R"("protocol":"udp","start_port":"5000","end_port":"5000","src_start_port":"7","src_end_port":"7",)");
}

} // namespace
