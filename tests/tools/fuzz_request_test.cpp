// SPDX-License-Identifier: MIT
// cgi-fuzz's requests: whatever the mutator puts in a pair, the body it
// sends makes the module hand the handler exactly that value, in both
// encodings, and the input bytes read back as the same request.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "request.h"

namespace {

using cgifuzz::Request;

std::string text_or_null(const char *value) {
    return value != nullptr ? value : "(null)";
}

TEST(FuzzRequest, TheHandlerReceivesEachValueAsItStands) {
    // Values that a naive encoding would split, decode twice or cut.
    const std::string kValues[] = {
        "plain",       "a&b=c",        "1+1 = 2",
        "100%",        "%41",          "line\nbreak",
        "$(cgifz)",    "`cgifz`",      "../../etc/cgifz",
        "caf\xc3\xa9", "\x01\x7f\xff", std::string(600, 'A'),
    };
    for (bool json : {false, true}) {
        for (const std::string &value : kValues) {
            SCOPED_TRACE((json ? "json: " : "url: ") + value.substr(0, 40));
            Request request;
            request.json = json;
            request.pairs = {{"first", "1"}, {"field", value}, {"last", "z"}};
            std::string body = cgifuzz::body_text(request);
            cgitest::Form form(body.c_str());
            EXPECT_EQ(text_or_null(get_form_value(form.get(), "field")), value);
            EXPECT_EQ(text_or_null(get_form_value(form.get(), "first")), "1");
            EXPECT_EQ(text_or_null(get_form_value(form.get(), "last")), "z");
        }
    }
}

TEST(FuzzRequest, InputBytesReadBackAsTheSameRequest) {
    Request request;
    request.json = true;
    request.pairs = {{"a", ""}, {"", "x"}, {"b", std::string("\x01=&", 3)}};
    std::string bytes = cgifuzz::serialize(request);
    Request again =
        cgifuzz::parse_request(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    EXPECT_TRUE(again.json);
    EXPECT_EQ(again.pairs, request.pairs);

    // Any bytes are a request: a lone name has an empty value.
    const uint8_t odd[] = {0, 'n', 0, 'v', 0, 'x'};
    again = cgifuzz::parse_request(odd, sizeof odd);
    EXPECT_FALSE(again.json);
    ASSERT_EQ(again.pairs.size(), 2u);
    EXPECT_EQ(again.pairs[1], std::make_pair(std::string("x"), std::string()));
    EXPECT_TRUE(cgifuzz::parse_request(nullptr, 0).pairs.empty());
}

} // namespace
