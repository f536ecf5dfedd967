// SPDX-License-Identifier: MIT
// The source of a rule: hosts or user groups, read from forms into an
// ip_union and printed back.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace {

using cgitest::Form;

uint32_t ip(const char *text) {
    return inet_addr(text);
}

std::string printed(const ip_union &rec) {
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    cgi_print_ip_union(&p_cgi_buf, &rec);
    EXPECT_EQ(*p_cgi_buf, '\0');
    return std::string(cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf));
}

ip_union hosts(uint8_t kind, const char *first, const char *second, uint8_t flags = 1) {
    ip_union rec{};
    rec.flags = flags;
    rec.host_kind = kind;
    rec.host_ip = ip(first);
    rec.host_mask = ip(second);
    return rec;
}

ip_union user_groups(std::initializer_list<unsigned> ids) {
    ip_union rec{};
    rec.flags = ids.size() != 0 ? 2 : 0;
    for (unsigned id : ids) {
        rec.groups.words[id / 32] |= 1u << (id % 32);
    }
    return rec;
}

struct ParseCase {
    const char *body;
    int result;
    ip_union expected;
};

void expect_parse(const ParseCase &c, const ip_union &before = ip_union{}) {
    SCOPED_TRACE(c.body);
    Form form(c.body);
    ip_union rec = before;
    EXPECT_EQ(cgi_get_src_ip_cgi(0, form.get(), nullptr, &rec), c.result);
    EXPECT_BYTES(std::string(reinterpret_cast<const char *>(&rec), sizeof rec),
                 std::string(reinterpret_cast<const char *>(&c.expected), sizeof c.expected));
}

TEST(GetSrcIp, Hosts) {
    const ParseCase cases[] = {
        {"", 2, ip_union{}},
        {"user_type=1", 0, hosts(2, "0.0.0.0", "255.255.255.255")},
        {"user_type=1&lan_host_flag=all&lan_host_ip=1.2.3.4", 0,
         hosts(2, "0.0.0.0", "255.255.255.255")},
        {"user_type=+1x&lan_host_flag=host&lan_host_ip=192.168.1.10&lan_host_mask=255.255.255.255",
         0, hosts(1, "192.168.1.10", "255.255.255.255")},
        // The mask of an address with a mask is taken as given.
        {"user_type=1&lan_host_flag=sub_host&lan_host_ip=192.168.1.0&lan_host_mask=255.0.255.0", 0,
         hosts(1, "192.168.1.0", "255.0.255.0")},
        {"user_type=1&lan_host_flag=ip_host&lan_host_ip=192.168.1.50&lan_host_mask=192.168.1.100",
         0, hosts(2, "192.168.1.50", "192.168.1.100")},
        {"user_type=1&lan_host_flag=ip_host&lan_host_ip=10.0.0.7&lan_host_mask=10.0.0.7", 0,
         hosts(2, "10.0.0.7", "10.0.0.7")},
        // Ends are compared as numbers, not as bytes in memory.
        {"user_type=1&lan_host_flag=range&lan_host_ip=9.0.0.255&lan_host_mask=10.0.0.1", 0,
         hosts(2, "9.0.0.255", "10.0.0.1")},
        {"user_type=1&lan_host_flag=Host&lan_host_ip=0.0.0.0&lan_host_mask=255.255.255.255", 0,
         hosts(2, "0.0.0.0", "255.255.255.255")},
        // Refusals leave the host fields, not the hosts bit.
        {"user_type=1&lan_host_flag=ip_host&lan_host_ip=192.168.1.100&lan_host_mask=192.168.1.50",
         3, hosts(0, "0.0.0.0", "0.0.0.0")},
        {"user_type=1&lan_host_flag=range&lan_host_ip=10.0.0.1&lan_host_mask=9.0.0.255", 3,
         hosts(0, "0.0.0.0", "0.0.0.0")},
        {"user_type=1&lan_host_flag=host&lan_host_ip=192.168.1.10", 3,
         hosts(0, "0.0.0.0", "0.0.0.0")},
        {"user_type=1&lan_host_flag=host&lan_host_mask=255.255.255.0", 3,
         hosts(0, "0.0.0.0", "0.0.0.0")},
        {"user_type=1&lan_host_flag=host&lan_host_ip=192.168.1&lan_host_mask=255.255.255.0", 3,
         hosts(0, "0.0.0.0", "0.0.0.0")},
        {"user_type=1&lan_host_flag=sub_host&lan_host_ip=10.0.0.1&lan_host_mask=255.255.256.0", 3,
         hosts(0, "0.0.0.0", "0.0.0.0")},
        {R"({"user_type":1,"lan_host_flag":"sub_host","lan_host_ip":"172.16.0.0","lan_host_mask":"255.240.0.0"})",
         0, hosts(1, "172.16.0.0", "255.240.0.0")},
    };
    for (const ParseCase &c : cases) {
        expect_parse(c);
    }
}

TEST(GetSrcIp, AFailedParseKeepsWhatTheHostFieldsHeld) {
    ip_union before = hosts(1, "1.1.1.1", "255.255.255.255", 0);
    expect_parse({"user_type=1&lan_host_flag=host&lan_host_ip=2.2.2.2", 3,
                  hosts(1, "1.1.1.1", "255.255.255.255", 1)},
                 before);
}

TEST(GetSrcIp, UserGroups) {
    const ParseCase cases[] = {
        {"user_type=2", 2, ip_union{}},
        {"user_type=2&ugid=1,5,200,", 0, user_groups({1, 5, 200})},
        {"user_type=2&ugid=1,5,200", 0, user_groups({1, 5, 200})},
        {"user_type=0&ugid=0,31,32,255,", 0, user_groups({0, 31, 32, 255})},
        {"user_type=abc&ugid=9", 0, user_groups({9})},
        {"user_type=4294967297&ugid=9", 0, user_groups({9})},
        {"user_type=2&ugid=255,256,-1,", 0, user_groups({255})},
        {"user_type=2&ugid=300,-1,", 0, ip_union{}},
        {"user_type=2&ugid=4294967296,3", 0, user_groups({3})},
        // Out of range whatever the width of long, never 255 or 9.
        {"user_type=2&ugid=2147483649,4294967551,-4294967287,7", 0, user_groups({7})},
        {"user_type=2&ugid=abc", 0, ip_union{}},
        // Text after a number is skipped to the next comma; an item
        // without a number ends the list.
        {"user_type=2&ugid=5abc,6,", 0, user_groups({5, 6})},
        {"user_type=2&ugid=7,,9,", 0, user_groups({7})},
        {"user_type=2&ugid=+1,+%2B2,%093,-0,", 0, user_groups({0, 1, 2, 3})},
        {"user_type=2&ugid=8,8,8", 0, user_groups({8})},
        {R"({"user_type":"2","ugid":"12,34,"})", 0, user_groups({12, 34})},
    };
    for (const ParseCase &c : cases) {
        expect_parse(c);
    }
}

TEST(PrintIpUnion, Shapes) {
    const struct {
        ip_union rec;
        const char *json;
    } cases[] = {
        {ip_union{}, R"("lan_host_flag":"all","user_type":"1",)"},
        {hosts(2, "0.0.0.0", "255.255.255.255"),
         R"("user_type":"1","lan_host_flag":"","lan_host_flag":"all","lan_host_ip":"0.0.0.0","lan_host_mask":"255.255.255.255",)"},
        {hosts(1, "192.168.1.10", "255.255.255.255"),
         R"("user_type":"1","lan_host_flag":"","lan_host_flag":"host","lan_host_ip":"192.168.1.10","lan_host_mask":"255.255.255.255",)"},
        {hosts(1, "192.168.1.0", "255.255.255.0"),
         R"("user_type":"1","lan_host_flag":"","lan_host_flag":"sub_host","lan_host_ip":"192.168.1.0","lan_host_mask":"255.255.255.0",)"},
        {hosts(2, "192.168.1.50", "192.168.1.100"),
         R"("user_type":"1","lan_host_flag":"","lan_host_flag":"ip_host","lan_host_ip":"192.168.1.50","lan_host_mask":"192.168.1.100",)"},
        {hosts(2, "0.0.0.1", "255.255.255.255"),
         R"("user_type":"1","lan_host_flag":"","lan_host_flag":"ip_host","lan_host_ip":"0.0.0.1","lan_host_mask":"255.255.255.255",)"},
        // A kind without a name of its own leaves the empty flag.
        {hosts(0, "10.0.0.1", "10.0.0.2"),
         R"("user_type":"1","lan_host_flag":"","lan_host_ip":"10.0.0.1","lan_host_mask":"10.0.0.2",)"},
        {hosts(7, "10.0.0.1", "10.0.0.2"),
         R"("user_type":"1","lan_host_flag":"","lan_host_ip":"10.0.0.1","lan_host_mask":"10.0.0.2",)"},
        // Hosts win over user groups.
        {hosts(1, "10.0.0.1", "255.0.0.0", 3),
         R"("user_type":"1","lan_host_flag":"","lan_host_flag":"sub_host","lan_host_ip":"10.0.0.1","lan_host_mask":"255.0.0.0",)"},
        {user_groups({1, 5, 200}), R"("user_type":"2","ugid":"1,5,200,",)"},
        {user_groups({0}), R"("user_type":"2","ugid":"0,",)"},
    };
    for (const auto &c : cases) {
        EXPECT_BYTES(printed(c.rec), c.json);
    }
    ip_union no_ids{};
    no_ids.flags = 2;
    EXPECT_BYTES(printed(no_ids), R"("user_type":"2","ugid":"",)");
}

TEST(PrintIpUnion, EveryUserGroup) {
    ip_union rec{};
    rec.flags = 2;
    std::memset(rec.groups.words, 0xFF, sizeof rec.groups.words);
    std::string list;
    for (int id = 0; id < 256; ++id) {
        list += std::to_string(id) + ",";
    }
    ASSERT_EQ(list.size(), 914u);
    EXPECT_BYTES(printed(rec), R"("user_type":"2","ugid":")" + list + R"(",)");
}

// The printed list is what the parse reads.
TEST(PrintIpUnion, TheUserGroupListReadsBackUnchanged) {
    for (const char *body : {"user_type=2&ugid=1,5,200,", "user_type=2&ugid=255,0,31,32,64"}) {
        SCOPED_TRACE(body);
        Form form(body);
        ip_union first{};
        ASSERT_EQ(cgi_get_src_ip_cgi(0, form.get(), nullptr, &first), 0);
        std::string json = printed(first);
        json.back() = '}';
        json.insert(0, "{");
        Form again(json.c_str());
        ip_union second{};
        ASSERT_EQ(cgi_get_src_ip_cgi(0, again.get(), nullptr, &second), 0) << json;
        EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << json;
    }
}

} // namespace
