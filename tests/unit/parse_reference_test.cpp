// SPDX-License-Identifier: MIT
// The URL-encoded parse against a plain reference, on many random and
// dense bodies: the in-place splitter with every search strategy, and
// parse_CGI_encoded as handlers call it (pairs, result, and whether the
// body was taken as JSON).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "runtime/pair_split.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Parse {
    int result = 0;
    Pairs pairs;
    bool json = false;

    bool operator==(const Parse &) const = default;
};

void PrintTo(const Parse &p, std::ostream *os) {
    *os << (p.json ? "json " : "") << "result " << p.result << " pairs";
    for (const auto &[name, value] : p.pairs) {
        *os << " (" << cgitest::escaped(name) << ", " << cgitest::escaped(value) << ")";
    }
}

// The digit value of x2c, bytes from 128 up counting as below 'A'.
int digit(char c) {
    auto s = static_cast<signed char>(c);
    return s >= 'A' ? (s & 0xDF) - 55 : s - 48;
}

// A token as the algorithm states it: every '+' a space first, then '%'
// and the two bytes after it one byte when both lie in the token. An
// escape may decode to NUL: the node's text ends there.
std::string decoded(std::string token) {
    std::replace(token.begin(), token.end(), '+', ' ');
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '%' && i + 2 < token.size()) {
            out += static_cast<char>((digit(token[i + 1]) * 16 + digit(token[i + 2])) & 0xFF);
            i += 2;
        } else {
            out += token[i];
        }
    }
    return out.substr(0, out.find('\0'));
}

// The pairs of a body, a token at a time, exactly as the steps read.
Parse reference_pairs(const std::string &body) {
    Parse r;
    const size_t len = body.size();
    bool have_name = false;
    std::string name;
    for (size_t i = 0; i < len; ++i) {
        size_t end = std::min(body.find_first_of("=&", i), len);
        std::string token = decoded(body.substr(i, end - i));
        i = end;
        if (have_name) {
            r.pairs.emplace_back(name, token);
            ++r.result;
            have_name = false;
        } else if (i < len && body[i] == '=' && i != len - 1) {
            name = token;
            have_name = true;
        } else {
            r.pairs.emplace_back(token, "");
            if (i != len - 1) {
                r.result = -1;
                return r;
            }
            ++r.result;
        }
    }
    return r;
}

// The whole parse: whatever cJSON takes is JSON, the rest is pairs.
Parse reference_parse(const std::string &body) {
    if (cJSON *doc = cJSON_Parse(body.c_str())) {
        cJSON_Delete(doc);
        Parse r;
        r.result = 1;
        r.json = true;
        return r;
    }
    return reference_pairs(body);
}

Parse module_parse(const std::string &body) {
    cgi_form form{};
    Parse r;
    r.result = parse_CGI_encoded(&form, body.c_str());
    r.json = form.json != nullptr;
    for (form_node *n = form.head; n != nullptr; n = n->next) {
        r.pairs.emplace_back(n->name, n->value);
    }
    list_clear(&form);
    return r;
}

// The splitter alone, with one strategy, on a padded copy of body. Every
// name and value must be a text of its own: no two share a byte, not even
// an empty value and the name before it. There is at most one pair more
// than the body has '='.
template <class Scan> Parse split_parse(const std::string &body) {
    std::vector<char> text(body.begin(), body.end());
    text.resize(body.size() + cgi::runtime::kSplitPadding, '\0');
    Parse r;
    std::vector<std::pair<const char *, const char *>> spans;
    r.result =
        cgi::runtime::split_pairs<Scan>(text.data(), body.size(), [&](char *name, char *value) {
            r.pairs.emplace_back(name, value);
            for (const char *t : {name, value}) {
                spans.emplace_back(t, t + std::strlen(t));
            }
        });
    // The parse sizes its nodes by this bound.
    EXPECT_LE(r.pairs.size(), static_cast<size_t>(std::count(body.begin(), body.end(), '=')) + 1);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_TRUE(spans[i].first >= text.data() && spans[i].second < text.data() + text.size());
        if (i > 0) {
            EXPECT_LT(spans[i - 1].second, spans[i].first) << "texts share a byte in " << body;
        }
    }
    return r;
}

template <class Scan> void expect_split_matches(const std::vector<std::string> &bodies) {
    for (const std::string &body : bodies) {
        ASSERT_EQ(split_parse<Scan>(body), reference_pairs(body)) << cgitest::escaped(body);
    }
}

void expect_parse_matches(const std::vector<std::string> &bodies) {
    for (const std::string &body : bodies) {
        ASSERT_EQ(module_parse(body), reference_parse(body)) << cgitest::escaped(body);
    }
}

// Bodies made mostly of delimiters, escapes and hexadecimal digits, with
// high, control and blank bytes among them.
std::vector<std::string> dense_bodies(unsigned seed, size_t count, size_t max_len) {
    static const std::string alphabet = "=&+%=&+%=&%%0123456789abcdefABCDEFxyz\x80\xC3\xFF\x01 \t";
    std::mt19937 random(seed);
    std::vector<std::string> bodies;
    for (size_t b = 0; b < count; ++b) {
        std::string body(random() % max_len, 'x');
        for (char &c : body) {
            c = alphabet[random() % alphabet.size()];
        }
        bodies.push_back(body);
    }
    return bodies;
}

// Bodies shaped like forms: pairs with escapes, broken escapes, empty
// names and values, and the odd doubled or missing delimiter.
std::vector<std::string> form_bodies(unsigned seed, size_t count, size_t max_pairs) {
    static const char *const pieces[] = {"a", "lan_host", "12",       "%20",   "%41", "%4",
                                         "%", "%+1",      "%%41",     "+",     "%zz", "%C3%A9",
                                         "",  "x.y",      "\xC3\xA9", "%3D%26"};
    std::mt19937 random(seed);
    auto text = [&] {
        std::string t;
        for (unsigned n = random() % 4; n > 0; --n) {
            t += pieces[random() % std::size(pieces)];
        }
        return t;
    };
    std::vector<std::string> bodies;
    for (size_t b = 0; b < count; ++b) {
        std::string body;
        for (size_t n = random() % max_pairs; n > 0; --n) {
            body += text();
            unsigned shape = random() % 16;
            body += shape == 0 ? "" : shape == 1 ? "==" : "=";
            body += text();
            body += shape == 2 ? "&&" : shape == 3 ? "" : "&";
        }
        if (random() % 2 == 0 && !body.empty()) {
            body.pop_back();
        }
        bodies.push_back(body);
    }
    return bodies;
}

std::vector<std::string> long_bodies() {
    std::vector<std::string> bodies = dense_bodies(3, 20, 5000);
    std::string hosts;
    for (int i = 0; i < 2000; ++i) {
        std::string n = std::to_string(i);
        for (const std::string &part :
             {std::string("lan_host_"), n, std::string("=192.168.1."), std::to_string(i % 256),
              std::string("&name"), n, std::string("=host%20number+"), n, std::string("&")}) {
            hosts += part;
        }
    }
    bodies.push_back(hosts);
    hosts.pop_back();
    bodies.push_back(hosts);
    bodies.push_back(std::string(3000, '%'));
    std::string pluses(3000, '+');
    bodies.push_back(pluses);
    bodies.back() += '=';
    bodies.back() += pluses;
    return bodies;
}

// Every first byte after every prefix that cJSON passes over, before tails
// that make pairs or JSON of it.
std::vector<std::string> first_byte_bodies() {
    const std::string prefixes[] = {
        "",        "\xEF\xBB\xBF", " ", "\t\r\n ", "\x01\x1F", "\xEF\xBB\xBF ", " \xEF\xBB\xBF",
        "\xEF\xBB"};
    const std::string tails[] = {"",       "=1",    "a=1&b=2", "\":1}", "=2&b=3", "ull",
                                 "ullx=1", "rue=1", "alse",    "]",     "}",      "1"};
    std::vector<std::string> bodies;
    for (const std::string &prefix : prefixes) {
        for (int b = 1; b < 256; ++b) {
            for (const std::string &tail : tails) {
                bodies.push_back(prefix + static_cast<char>(b) + tail);
            }
        }
    }
    return bodies;
}

template <class Scan> class SplitPairs : public testing::Test {};
using Strategies = testing::Types<cgi::runtime::scan::Words<uint32_t>,
                                  cgi::runtime::scan::Words<uint64_t>, cgi::runtime::scan::Native>;
TYPED_TEST_SUITE(SplitPairs, Strategies);

TYPED_TEST(SplitPairs, MatchesTheReferenceOnDenseBodies) {
    expect_split_matches<TypeParam>(dense_bodies(1, 3000, 100));
}

TYPED_TEST(SplitPairs, MatchesTheReferenceOnFormBodies) {
    expect_split_matches<TypeParam>(form_bodies(2, 3000, 12));
}

TYPED_TEST(SplitPairs, MatchesTheReferenceOnLongBodies) {
    expect_split_matches<TypeParam>(long_bodies());
}

TEST(ParseCgiEncoded, MatchesTheReferenceOnRandomBodies) {
    expect_parse_matches(dense_bodies(4, 3000, 100));
    expect_parse_matches(form_bodies(5, 3000, 12));
    expect_parse_matches(long_bodies());
}

// The JSON test is skipped only for bodies cJSON refuses anyway.
TEST(ParseCgiEncoded, TakesAsJsonExactlyWhatCjsonTakes) {
    expect_parse_matches(first_byte_bodies());
    for (const char *body : {"1=2&b=3", "nullx=1", "true=1", " \t-1&x=2", "\xEF\xBB\xBF{}"}) {
        EXPECT_TRUE(module_parse(body).json) << body;
    }
    for (const char *body : {"x=1", " \xEF\xBB\xBF{}", "\xEF\xBB{}", "+1=2", "%31=2"}) {
        EXPECT_FALSE(module_parse(body).json) << body;
    }
}

} // namespace
