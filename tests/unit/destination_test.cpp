// SPDX-License-Identifier: MIT
// The destination of a rule: read from forms into a dst_ip, printed back.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace {

using cgitest::Form;

std::string printed(const dst_ip &rec) {
    cgi_buf[0] = '\0'; // kind 5 writes nothing, not even a terminator
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    cgi_print_dst_ip(&p_cgi_buf, &rec);
    EXPECT_EQ(*p_cgi_buf, '\0');
    return std::string(cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf));
}

dst_ip addresses(uint8_t kind, const char *first, const char *second) {
    dst_ip rec{};
    rec.kind = kind;
    rec.host_ip = inet_addr(first);
    rec.host_mask = inet_addr(second);
    return rec;
}

dst_ip named(uint8_t kind, const char *name) {
    dst_ip rec{};
    rec.kind = kind;
    std::strncpy(rec.name, name, sizeof rec.name - 1);
    return rec;
}

std::string bytes_of(const dst_ip &rec) {
    return std::string(reinterpret_cast<const char *>(&rec), sizeof rec);
}

TEST(GetDstIp, EveryFlag) {
    const std::string long_name(40, 'd');
    const struct {
        std::string body;
        int result;
        dst_ip expected;
    } cases[] = {
        {"", 2, dst_ip{}},
        {"wan_host_flag=&wan_host_ip=1.2.3.4&wan_host_mask=1.2.3.5", 2, dst_ip{}},
        {"wan_host_flag=all&wan_host_ip=1.2.3.4", 0, addresses(2, "0.0.0.0", "255.255.255.255")},
        {"wan_host_flag=host&wan_host_ip=10.1.1.1&wan_host_mask=255.255.255.255", 0,
         addresses(1, "10.1.1.1", "255.255.255.255")},
        {"wan_host_flag=sub_host&wan_host_ip=10.1.1.0&wan_host_mask=255.0.255.0", 0,
         addresses(1, "10.1.1.0", "255.0.255.0")},
        // A range is taken in the order given.
        {"wan_host_flag=ip_host&wan_host_ip=10.0.0.9&wan_host_mask=10.0.0.1", 0,
         addresses(2, "10.0.0.9", "10.0.0.1")},
        {"wan_host_flag=ALL&wan_host_ip=0.0.0.0&wan_host_mask=255.255.255.255", 0,
         addresses(2, "0.0.0.0", "255.255.255.255")},
        {"wan_host_flag=host&wan_host_mask=255.255.255.0", 3, dst_ip{}},
        {"wan_host_flag=host&wan_host_ip=10.0.0.1", 3, dst_ip{}},
        {"wan_host_flag=ip_host&wan_host_ip=10.0.0.1&wan_host_mask=10.0.0", 3, dst_ip{}},
        {"wan_host_flag=dns&dns_txt=example.com&wan_host_ip=1.1.1.1", 0, named(3, "example.com")},
        {"wan_host_flag=dns&dns_txt=" + long_name, 0, named(3, long_name.substr(0, 31).c_str())},
        {"wan_host_flag=dns", 2, dst_ip{}},
        {"wan_host_flag=dns&grp_name=g", 2, dst_ip{}},
        {"wan_host_flag=dns_group&grp_name=video+sites", 0, named(4, "video sites")},
        {"wan_host_flag=dns_group&dns_txt=x", 2, dst_ip{}},
        {"wan_host_flag=dns&dns_txt=%3Cscript%3E", 2, dst_ip{}},
        {"wan_host_flag=ip_group&wan_host_ip=1.1.1.1&wan_host_mask=2.2.2.2", 0, dst_ip{}},
        {R"({"wan_host_flag":"dns","dns_txt":"a%2Bb.example"})", 0, named(3, "a+b.example")},
        {R"({"wan_host_flag":"sub_host","wan_host_ip":"192.168.0.0","wan_host_mask":"255.255.0.0"})",
         0, addresses(1, "192.168.0.0", "255.255.0.0")},
    };
    cgitest::ConsoleCapture console;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Form form(c.body.c_str());
        dst_ip rec{};
        EXPECT_EQ(cgi_get_dst_ip_cgi(0, form.get(), nullptr, &rec), c.result);
        EXPECT_BYTES(bytes_of(rec), bytes_of(c.expected));
    }
}

// A failure, "ip_group" and the kinds that use fewer fields leave the rest
// of the record as it was.
TEST(GetDstIp, TouchesOnlyTheFieldsOfTheKind) {
    dst_ip before = named(9, "old name");
    before.host_ip = 0x01020304;
    before.host_mask = 0x05060708;
    std::memcpy(before.aux, "AUX!", 4);
    const struct {
        const char *body;
        int result;
        dst_ip expected;
    } cases[] = {
        {"wan_host_flag=dns", 2, before},
        {"wan_host_flag=host&wan_host_ip=10.0.0.1&wan_host_mask=bad", 3, before},
        {"wan_host_flag=ip_group", 0, before},
        {"wan_host_flag=dns&dns_txt=new", 0,
         [&] {
             dst_ip rec = before;
             rec.kind = 3;
             std::memcpy(rec.name, "new", 4); // the rest of "old name" stays behind
             return rec;
         }()},
        {"wan_host_flag=all", 0,
         [&] {
             dst_ip rec = before;
             rec.kind = 2;
             rec.host_ip = 0;
             rec.host_mask = 0xFFFFFFFFu;
             return rec;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Form form(c.body);
        dst_ip rec = before;
        EXPECT_EQ(cgi_get_dst_ip_cgi(0, form.get(), nullptr, &rec), c.result);
        EXPECT_BYTES(bytes_of(rec), bytes_of(c.expected));
    }
}

TEST(PrintDstIp, EveryKind) {
    const std::string cut(31, 'd');
    const struct {
        dst_ip rec;
        std::string json;
    } cases[] = {
        {addresses(2, "0.0.0.0", "255.255.255.255"),
         R"("wan_host_flag":"all","wan_host_ip":"0.0.0.0","wan_host_mask":"255.255.255.255",)"},
        {addresses(2, "10.0.0.1", "10.0.0.9"),
         R"("wan_host_flag":"ip_host","wan_host_ip":"10.0.0.1","wan_host_mask":"10.0.0.9",)"},
        {addresses(2, "10.0.0.9", "10.0.0.1"),
         R"("wan_host_flag":"ip_host","wan_host_ip":"10.0.0.9","wan_host_mask":"10.0.0.1",)"},
        {addresses(1, "10.1.1.1", "255.255.255.255"),
         R"("wan_host_flag":"host","wan_host_ip":"10.1.1.1","wan_host_mask":"255.255.255.255",)"},
        {addresses(1, "10.1.1.0", "255.255.255.0"),
         R"("wan_host_flag":"sub_host","wan_host_ip":"10.1.1.0","wan_host_mask":"255.255.255.0",)"},
        {dst_ip{}, R"("wan_host_flag":"all","wan_host_ip":"0.0.0.0","wan_host_mask":"0.0.0.0",)"},
        {addresses(9, "1.2.3.4", "5.6.7.8"),
         R"("wan_host_flag":"all","wan_host_ip":"1.2.3.4","wan_host_mask":"5.6.7.8",)"},
        {named(3, "example.com"), R"("wan_host_flag":"dns","dns_txt":"example.com",)"},
        {named(3, cut.c_str()), R"("wan_host_flag":"dns","dns_txt":")" + cut + R"(",)"},
        {named(4, "video"), R"("wan_host_flag":"dns_group","grp_name":"video",)"},
        {addresses(5, "1.2.3.4", "5.6.7.8"), ""},
    };
    for (const auto &c : cases) {
        EXPECT_BYTES(printed(c.rec), c.json);
    }
}

// A handler's record may fill the whole name field; the printer stops at
// the field's end.
TEST(PrintDstIp, ANameWithoutATerminatorEndsWithItsField) {
    dst_ip rec{};
    rec.kind = 3;
    std::memset(rec.name, 'n', sizeof rec.name);
    EXPECT_BYTES(printed(rec),
                 R"("wan_host_flag":"dns","dns_txt":")" + std::string(32, 'n') + R"(",)");
}

TEST(PrintDstIp, PrintsWhatWasParsed) {
    const std::string long_name(40, 'x');
    const struct {
        std::string body;
        std::string json;
    } cases[] = {
        {"wan_host_flag=dns&dns_txt=" + long_name,
         R"("wan_host_flag":"dns","dns_txt":")" + long_name.substr(0, 31) + R"(",)"},
        {"wan_host_flag=ip_host&wan_host_ip=0.0.0.0&wan_host_mask=255.255.255.255",
         R"("wan_host_flag":"all","wan_host_ip":"0.0.0.0","wan_host_mask":"255.255.255.255",)"},
        {"wan_host_flag=sub_host&wan_host_ip=10.0.0.1&wan_host_mask=255.255.255.255",
         R"("wan_host_flag":"host","wan_host_ip":"10.0.0.1","wan_host_mask":"255.255.255.255",)"},
        {"wan_host_flag=host&wan_host_ip=10.0.0.0&wan_host_mask=255.255.255.0",
         R"("wan_host_flag":"sub_host","wan_host_ip":"10.0.0.0","wan_host_mask":"255.255.255.0",)"},
        {"wan_host_flag=ip_group",
         R"("wan_host_flag":"all","wan_host_ip":"0.0.0.0","wan_host_mask":"0.0.0.0",)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Form form(c.body.c_str());
        dst_ip rec{};
        ASSERT_EQ(cgi_get_dst_ip_cgi(0, form.get(), nullptr, &rec), 0);
        EXPECT_BYTES(printed(rec), c.json);
    }
}

// A name from the request may hold control bytes; inside the JSON string
// they are escapes, so that the page's parser takes the reply. Every other
// byte stays as it is.
TEST(PrintDstIp, WritesControlBytesOfANameAsEscapes) {
    std::string escapes_body, escapes_json; // the longest name, all escapes
    for (int i = 0; i < 31; ++i) {
        escapes_body += "%1B";
        escapes_json += R"(\u001b)";
    }
    const struct {
        std::string body;
        std::string json;
    } cases[] = {
        {"wan_host_flag=dns&dns_txt=a%0D%0Ab%01",
         R"("wan_host_flag":"dns","dns_txt":"a\u000d\u000ab\u0001",)"},
        {"wan_host_flag=dns_group&grp_name=%09tab%1F%7F%C3%A9",
         R"("wan_host_flag":"dns_group","grp_name":"\u0009tab\u001f)"
         "\x7f\xc3\xa9"
         R"(",)"},
        {"wan_host_flag=dns&dns_txt=" + escapes_body,
         R"("wan_host_flag":"dns","dns_txt":")" + escapes_json + R"(",)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Form form(c.body.c_str());
        dst_ip rec{};
        ASSERT_EQ(cgi_get_dst_ip_cgi(0, form.get(), nullptr, &rec), 0);
        std::string json = printed(rec);
        EXPECT_BYTES(json, c.json);
        // The members parse as an object, and the name comes back whole.
        json.back() = '}';
        cJSON *doc = cJSON_Parse(("{" + json).c_str());
        ASSERT_NE(doc, nullptr);
        const cJSON *name = doc->child->next;
        ASSERT_TRUE(cJSON_IsString(name));
        EXPECT_BYTES(name->valuestring, rec.name);
        cJSON_Delete(doc);
    }
}

} // namespace
