// SPDX-License-Identifier: MIT
// Our stand-in for the router platform: the JSON value texts, the console
// and the time service.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>
#include <ctime>

#include "harness.h"

namespace {

std::string value_of(const char *json, const char *key) {
    cJSON *doc = cJSON_Parse(json);
    char *text = json_get_string(doc, key);
    std::string out = text != nullptr ? text : "(null)";
    std::free(text);
    cJSON_Delete(doc);
    return out;
}

TEST(JsonGetString, GivesEachKindOfValueAsText) {
    struct Case {
        const char *json;
        const char *text;
    } cases[] = {
        {R"({"k":"text"})", "text"},  {R"({"k":""})", ""},
        {R"({"k":42})", "42"},        {R"({"k":-7.0})", "-7"},
        {R"({"k":1.5})", "1.5"},      {R"({"k":0.1})", "0.1"},
        {R"({"k":1e21})", "1e+21"},   {R"({"k":true})", "true"},
        {R"({"k":false})", "false"},  {R"({"k":null})", "(null)"},
        {R"({"other":1})", "(null)"}, {R"({"k":{"a":[1,"b"]}})", R"({"a":[1,"b"]})"},
        {R"({"K":1})", "(null)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(value_of(c.json, "k"), c.text) << c.json;
    }
    EXPECT_EQ(json_get_string(nullptr, "k"), nullptr);
}

TEST(ConsolePrintf, WritesToTheConsoleFile) {
    cgitest::ConsoleCapture console;
    console_printf("%s:%d\n", "line", 7);
    console_printf("more");
    EXPECT_EQ(console.text(), "line:7\nmore");
}

// The messages carry client values: only the newline that ends one starts a
// new console line; every other control byte is shown, not obeyed.
TEST(ConsolePrintf, ShowsControlBytesOfAValueInsteadOfStartingALine) {
    cgitest::ConsoleCapture console;
    console_printf("Error: %s have special char!\n", "a\ncgi-host: FORGED<\r\x7f");
    console_printf("%s\n", std::string(600, 'x').c_str());
    EXPECT_EQ(console.text(), "Error: a\\x0Acgi-host: FORGED<\\x0D\\x7F have special char!\n" +
                                  std::string(600, 'x') + "\n");
}

TEST(GetOtherTime, GivesTheCurrentTime) {
    long before = static_cast<long>(std::time(nullptr));
    long now = get_other_time(1, 2, 3, 4);
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
}

} // namespace
