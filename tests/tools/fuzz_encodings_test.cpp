// SPDX-License-Identifier: MIT
// cgi-fuzz's encodings: the forms it plants its words in are the ones a
// handler's decoder undoes, and what the detectors take for the decoded
// value of a field is what that decoder makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "encodings.h"

namespace {

using cgifuzz::decodings;
using cgifuzz::encoded;
using cgifuzz::Encoding;

bool decodes_to(const std::string &text, const std::string &plain) {
    auto all = decodings(text);
    return std::find(all.begin(), all.end(), plain) != all.end();
}

TEST(FuzzEncodings, PlantedWordsInEachEncoding) {
    struct Case {
        Encoding encoding;
        const char *text;
        const char *form;
    };
    const Case kCases[] = {
        {Encoding::percent, ";cgifz", "%3bcgifz"},
        {Encoding::percent_twice, ";cgifz", "%253bcgifz"},
        {Encoding::base64, ";cgifz", "O2NnaWZ6"},
        {Encoding::base64, "|cgifz", "fGNnaWZ6"},
        {Encoding::base64, "$(cgifz)", "JChjZ2lmeik="},
        {Encoding::hex, ";cgifz", "3b636769667a"},
        {Encoding::json_escape, ";cgifz", "\\u003bcgifz"},
        {Encoding::percent, "../../x", "%2e%2e%2f%2e%2e%2fx"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(encoded(c.text, c.encoding), c.form);
        EXPECT_TRUE(decodes_to(c.form, c.text));
    }
}

// Unless the encoding left the text as it was.
TEST(FuzzEncodings, EveryEncodingDecodesBack) {
    const std::string kTexts[] = {"1.1.1.1;cgifz", "`cgifz`", "a\nb", "\x01\xff", "x"};
    for (Encoding encoding : cgifuzz::kEncodings) {
        for (const std::string &text : kTexts) {
            std::string form = encoded(text, encoding);
            SCOPED_TRACE(form);
            EXPECT_TRUE(form == text || decodes_to(form, text));
        }
    }
}

TEST(FuzzEncodings, PercentTwiceGivesBothSteps) {
    EXPECT_TRUE(decodes_to("a%253Bb", "a%3Bb"));
    EXPECT_TRUE(decodes_to("a%253Bb", "a;b"));
}

TEST(FuzzEncodings, TextsInNoEncodingDecodeToNothing) {
    for (const char *text : {"", "apply", "a b", "%", "%zz", "50%", "\\u12", "ab=c", "0x"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(decodings(text).empty());
    }
}

} // namespace
