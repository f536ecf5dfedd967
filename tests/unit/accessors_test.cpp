// SPDX-License-Identifier: MIT
// Reading values by name from URL-encoded and JSON forms.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <array>
#include <cstring>

#include "harness.h"

namespace {

using cgitest::Form;

std::string text_or_null(const char *value) {
    return value != nullptr ? value : "(null)";
}

TEST(GetFormValue, FirstMatchOfAUrlEncodedForm) {
    Form form("a=1&a=2&b=&c=x%3Cb%3E&d=plain");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "a")), "1");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "b")), "(null)");
    EXPECT_EQ(text_or_null(get_form_vip_value(form.get(), "b")), "(null)");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "A")), "(null)");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "missing")), "(null)");
    EXPECT_EQ(text_or_null(get_form_value(nullptr, "a")), "(null)");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), nullptr)), "(null)");
}

// The list is the handler's too: lookups walk it as it stands after any
// edit, never an index of what the parse left.
TEST(GetFormValue, SeesTheListAsAHandlerEditedIt) {
    Form form("a=1&b=2&c=3");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "b")), "2");
    form_node *b = form->head->next;
    b->name[0] = 'z'; // renamed in place
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "b")), "(null)");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "z")), "2");
    char *parsed_name = form->head->name;
    char other[] = "q";
    form->head->name = other; // pointed elsewhere
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "q")), "1");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "a")), "(null)");
    char name[] = "c", value[] = "first";
    form_node mine{name, value, form->head}; // linked in by hand ahead of the rest
    form->head = &mine;
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "c")), "first");
    form->head = mine.next;
    form->head->name = parsed_name;
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "c")), "3");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "a")), "1");
}

TEST(GetFormValue, RefusesSpecialCharactersWithAConsoleMessage) {
    cgitest::ConsoleCapture console;
    Form form("x=%3Cb%3E&q=it's&ok=fine");
    EXPECT_EQ(get_form_value(form.get(), "x"), nullptr);
    EXPECT_EQ(text_or_null(get_form_vip_value(form.get(), "x")), "<b>");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "ok")), "fine");
    EXPECT_EQ(console.text(), "Error: <b> have special char[<>'\"\\]!!!\n");
}

TEST(CheckSpecialChar, EachOfTheFiveCharacters) {
    cgitest::ConsoleCapture console;
    for (const char *text : {"<", ">", "'", "\"", "\\", "a<b"}) {
        EXPECT_EQ(cgi_check_special_char(text), 1) << text;
    }
    for (const char *text : std::initializer_list<const char *>{"", "plain", "a&b=c;d", nullptr}) {
        EXPECT_EQ(cgi_check_special_char(text), 0);
    }
}

// Bytes from 128 up are not special, whatever a char's sign.
TEST(CheckSpecialChar, HighBytesAreNotSpecial) {
    EXPECT_EQ(cgi_check_special_char("\xBC\xBE\xA7\xA2\xDC\xFF"), 0);
}

class JsonForm : public testing::Test {};

TEST_F(JsonForm, FirstLookupCachesTheValueAsANode) {
    Form form(R"({"k":"ab","n":42,"t":true,"o":{"x":1}})");
    ASSERT_NE(form->json, nullptr);
    EXPECT_EQ(form->head, nullptr);
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "k")), "ab");
    ASSERT_NE(form->head, nullptr);
    EXPECT_STREQ(form->head->name, "k");
    // Take the document away: a cached name is still answered.
    cJSON *doc = form->json;
    form->json = nullptr;
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "k")), "ab");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "n")), "(null)");
    form->json = doc;
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "n")), "42");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "t")), "true");
    EXPECT_EQ(text_or_null(get_form_value(form.get(), "o")), "{x:1}"); // quotes removed
    EXPECT_EQ(form.pairs(), (std::vector<std::pair<std::string, std::string>>{
                                {"k", "ab"}, {"n", "42"}, {"t", "true"}, {"o", "{x:1}"}}));
}

TEST_F(JsonForm, ValuesLoseTheirQuotesAndEscapes) {
    struct Case {
        const char *json;
        const char *value;
    } cases[] = {
        {R"({"k":"\"ab\""})", "ab"},        {R"({"k":"a\"\"b"})", "ab"},
        {R"({"k":"a+b%41"})", "a bA"},      {R"({"k":"x\\u4E2Dy"})", "x\xE4\xB8\xADy"},
        {R"({"k":"\\u00e9"})", "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        Form form(c.json);
        EXPECT_BYTES(text_or_null(get_form_vip_value(form.get(), "k")), c.value);
    }
}

TEST_F(JsonForm, DecodedMarkupIsRefusedAndStaysCached) {
    cgitest::ConsoleCapture console;
    Form form(R"({"k":"\\u003C"})");
    EXPECT_EQ(get_form_value(form.get(), "k"), nullptr);
    EXPECT_EQ(get_form_value(form.get(), "k"), nullptr);
    // One node, not one per lookup.
    EXPECT_EQ(form.pairs().size(), 1u);
    EXPECT_EQ(text_or_null(get_form_vip_value(form.get(), "k")), "<");
    EXPECT_EQ(console.text(), "Error: < have special char[<>'\"\\]!!!\n"
                              "Error: < have special char[<>'\"\\]!!!\n");
}

TEST_F(JsonForm, AbsentOrNullKeysAreAskedAgainAndNotCached) {
    Form form(R"({"z":null,"e":""})");
    EXPECT_EQ(get_form_value(form.get(), "missing"), nullptr);
    EXPECT_EQ(get_form_value(form.get(), "z"), nullptr);
    EXPECT_EQ(get_form_value(form.get(), "e"), nullptr);
    EXPECT_EQ(form.pairs(), (std::vector<std::pair<std::string, std::string>>{{"e", ""}}));
    EXPECT_EQ(json_get_form_value(nullptr, "e"), nullptr);
    EXPECT_EQ(json_get_form_value(form->json, nullptr), nullptr);
}

// get_form_long on the value v, as the whole body "v=VALUE".
struct LongCase {
    const char *value;
    int result;
    int32_t n; // stored when the result is 0; the output stays 1234 otherwise
};

void expect_form_long(const LongCase &c) {
    std::string body = "v=" + std::string(c.value);
    Form form(body.c_str());
    int32_t out = 1234;
    EXPECT_EQ(get_form_long(form.get(), "v", &out), c.result) << c.value;
    EXPECT_EQ(out, c.result == 0 ? c.n : 1234) << c.value;
}

TEST(GetFormLong, OnlyALeadingZeroMayGiveZero) {
    const LongCase cases[] = {
        {"42", 0, 42},  {"0", 0, 0},   {"0x10", 0, 0},   {" 7", 0, 7},
        {"abc", -1, 0}, {"-0", -1, 0}, {"12abc", 0, 12}, {"-5", 0, -5},
    };
    for (const LongCase &c : cases) {
        expect_form_long(c);
    }
    Form empty("");
    int32_t out = 5;
    EXPECT_EQ(get_form_long(empty.get(), "v", &out), -1);
    EXPECT_EQ(out, 5);
}

TEST(GetFormLong, RefusesNumbersOutsideTheSigned32BitRange) {
    const LongCase cases[] = {
        {"2147483647", 0, 2147483647},
        {"-2147483648", 0, -2147483647 - 1},
        {"2147483648", -1, 0},
        {"-2147483649", -1, 0},
        {"4294967296", -1, 0},
        {"4294967338", -1, 0},
        {"99999999999999999999999", -1, 0},
        {"-99999999999999999999999", -1, 0},
    };
    for (const LongCase &c : cases) {
        expect_form_long(c);
    }
}

TEST(GetFormBool, TrueOnlyForAValueBeginningWithT) {
    Form form("a=true&b=T&c=1&d=yes&e=false&f=tx");
    EXPECT_EQ(get_form_bool(form.get(), "a"), 1);
    EXPECT_EQ(get_form_bool(form.get(), "b"), 1);
    EXPECT_EQ(get_form_bool(form.get(), "f"), 1);
    EXPECT_EQ(get_form_bool(form.get(), "c"), 0);
    EXPECT_EQ(get_form_bool(form.get(), "d"), 0);
    EXPECT_EQ(get_form_bool(form.get(), "e"), 0);
    EXPECT_EQ(get_form_bool(form.get(), "missing"), 0);
    EXPECT_EQ(get_form_bool(nullptr, "a"), 0);
}

TEST(GetFormIpaddr, StoresTheWordOrSaysWhy) {
    Form form("ip=10.0.0.1&short=10.0.0&bad=1.2.3.4%2F24");
    uint32_t addr = 0xDEADBEEF;
    EXPECT_STREQ(get_form_ipaddr(form.get(), "missing", &addr), "missing IP address item");
    EXPECT_STREQ(get_form_ipaddr(form.get(), "short", &addr), "string must contain 3 dots (.)");
    EXPECT_STREQ(get_form_ipaddr(form.get(), "bad", &addr),
                 "all chars must be digits (0-9) or dots (.)");
    EXPECT_EQ(addr, 0xDEADBEEF);
    EXPECT_EQ(get_form_ipaddr(form.get(), "ip", &addr), nullptr);
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &addr, 4);
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{10, 0, 0, 1}));
}

TEST(MultiValue, SetsTheFlagsNamedByTheIndexFields) {
    struct Case {
        const char *body;
        int32_t limit;
        int result;
        std::vector<int> set;
    } cases[] = {
        {"n=2&p000=3&p001=0", 8, 0, {0, 3}},
        {"n=8&p000=3", 8, -1, {}},
        {"p000=3", 8, 0, {}},
        {"n=2&p000=3", 8, -1, {3}},
        {"n=1&p000=8", 8, -1, {}},
        {"n=1&p000=-1", 8, -1, {}},
        {"n=0", 0, -1, {}},
        {"n=-1", 8, -1, {}},
        {"n=2&p000=5&p001=5", 8, 0, {5}},
        // Numbers past the signed 32-bit range are out of range, not their
        // low bits.
        {"n=4294967297&p000=1", 8, -1, {}},
        {"n=1&p000=4294967298", 8, -1, {}},
        {"n=1&p000=-4294967294", 8, -1, {}},
        {"n=1&p000=99999999999999999999", 8, -1, {}},
    };
    for (const Case &c : cases) {
        Form form(c.body);
        std::array<int32_t, 8> flags{};
        EXPECT_EQ(cgi_get_multi_value(form.get(), "n", "p", c.limit, flags.data()), c.result)
            << c.body;
        std::array<int32_t, 8> expected{};
        for (int i : c.set) {
            expected[static_cast<size_t>(i)] = 1;
        }
        EXPECT_EQ(flags, expected) << c.body;
    }
}

TEST(MultiValue, KeepsFlagsAlreadySet) {
    Form form("n=1&p000=2");
    std::array<int32_t, 4> flags{1, 0, 0, 0};
    EXPECT_EQ(cgi_get_multi_value(form.get(), "n", "p", 4, flags.data()), 0);
    EXPECT_EQ(flags, (std::array<int32_t, 4>{1, 0, 1, 0}));
}

TEST(MultiValue, ANullBaseNameIsTheEmptyOne) {
    Form form("n=2&000=1&001=3");
    std::array<int32_t, 4> flags{};
    EXPECT_EQ(cgi_get_multi_value(form.get(), "n", nullptr, 4, flags.data()), 0);
    EXPECT_EQ(flags, (std::array<int32_t, 4>{0, 1, 0, 1}));
}

TEST(MultiValue, LongBaseNamesUseTheirFirst60Characters) {
    std::string base(80, 'b');
    std::string key = base.substr(0, 60) + "000";
    std::string body = "n=1&" + key + "=1";
    Form form(body.c_str());
    std::array<int32_t, 4> flags{};
    EXPECT_EQ(cgi_get_multi_value(form.get(), "n", base.c_str(), 4, flags.data()), 0);
    EXPECT_EQ(flags[1], 1);
}

} // namespace
