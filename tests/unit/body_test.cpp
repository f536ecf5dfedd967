// SPDX-License-Identifier: MIT
// Body parsing into the form, the escape decoder and the list toolkit.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <malloc.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <cstring>

#include "harness.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
    const char *body;
    Pairs pairs;
    int result;
};

// A case shows as its body; without this GoogleTest prints the record's
// bytes, padding included.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << '"' << c.body << '"';
}

class ParseBody : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseBody, StoresPairsInOrderAndCounts) {
    const ParseCase &c = GetParam();
    cgi_form form{};
    EXPECT_EQ(parse_CGI_encoded(&form, c.body), c.result);
    Pairs got;
    for (form_node *n = form.head; n != nullptr; n = n->next) {
        got.emplace_back(n->name, n->value);
    }
    EXPECT_EQ(got, c.pairs);
    EXPECT_EQ(form.json, nullptr);
    list_clear(&form);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseBody,
    testing::Values(
        ParseCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}, 2},
        ParseCase{"a=1&b=", {{"a", "1"}, {"b", ""}}, 2},
        ParseCase{"a=1&b&", {{"a", "1"}, {"b", ""}}, 2}, ParseCase{"a=1&", {{"a", "1"}}, 1},
        ParseCase{"a=", {{"a", ""}}, 1}, ParseCase{"a=1&b", {{"a", "1"}, {"b", ""}}, -1},
        ParseCase{"a", {{"a", ""}}, -1}, ParseCase{"a&b=2", {{"a", ""}}, -1},
        ParseCase{"a=1&&b=2", {{"a", "1"}, {"", ""}}, -1},
        ParseCase{"a==b", {{"a", ""}, {"b", ""}}, -1},
        ParseCase{"a=1=2", {{"a", "1"}, {"2", ""}}, -1}, ParseCase{"=x", {{"", "x"}}, 1},
        ParseCase{"a+b=c%20d", {{"a b", "c d"}}, 1}, ParseCase{"x=%2B", {{"x", "+"}}, 1},
        ParseCase{"", {}, 0}, ParseCase{"a=1&a=2", {{"a", "1"}, {"a", "2"}}, 2},
        // A '%' near the end of a token stays as it is.
        ParseCase{"a=%4&b=%", {{"a", "%4"}, {"b", "%"}}, 2},
        // The '+' inside an escape is a space before decoding.
        ParseCase{"a=%+1", {{"a", "\x01"}}, 1}, ParseCase{"k=%3D%26", {{"k", "=&"}}, 1}));

TEST(ParseJson, KeepsTheDocumentAndNoPairs) {
    cgi_form form{};
    EXPECT_EQ(parse_CGI_encoded(&form, R"({"a":"1","b":2})"), 1);
    ASSERT_NE(form.json, nullptr);
    EXPECT_EQ(form.head, nullptr);
    EXPECT_TRUE(cJSON_IsObject(form.json));
    list_clear(&form);
    EXPECT_EQ(form.json, nullptr);
}

TEST(ParseJson, NullOrRefusedTextGivesNoDocument) {
    EXPECT_EQ(parse_json_encoded(nullptr), nullptr);
    EXPECT_EQ(parse_json_encoded("a=1"), nullptr);
    cJSON *doc = parse_json_encoded("[1,2]");
    ASSERT_NE(doc, nullptr);
    cJSON_Delete(doc);
}

TEST(ParseBody, NullTextIsAnEmptyBody) {
    cgi_form form{};
    EXPECT_EQ(parse_CGI_encoded(&form, nullptr), 0);
    EXPECT_EQ(form.head, nullptr);
    EXPECT_EQ(form.json, nullptr);
}

TEST(UnescapeUrl, DecodesInPlaceAndStopsAtTheEnd) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a%20b", "a b"}, {"%41%42", "AB"}, {"a+b", "a+b"}, {"ab%4", "ab%4"},
        {"ab%", "ab%"},   {"%zz", "S"},     {"", ""},       {"%2B%2b", "++"},
    };
    for (const Case &c : cases) {
        // Sized exactly, so that a read past the NUL shows under ASan.
        std::vector<char> text(c.in, c.in + std::strlen(c.in) + 1);
        unescape_url(text.data());
        EXPECT_STREQ(text.data(), c.out) << c.in;
    }
}

TEST(X2c, GivesTheByteOfTwoCharacters) {
    EXPECT_EQ(static_cast<unsigned char>(x2c("41")), 0x41);
    EXPECT_EQ(static_cast<unsigned char>(x2c("fF")), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(x2c("zz")), 0x53);
    EXPECT_EQ(static_cast<unsigned char>(x2c("\xE9"
                                             "0")),
              static_cast<unsigned char>(((0xE9 - 48) * 16) & 0xFF));
}

TEST(FormList, InsertsAfterTheGivenNodeAndKeepsCopies) {
    cgi_form form{};
    char name[] = "a";
    form_node *a = list_insafter(&form, nullptr, name, "1");
    name[0] = 'z'; // the node holds its own copy
    form_node *c = add_node_2_list(&form, "c", "3");
    list_insafter(&form, a, "b", "2");
    std::vector<std::string> seen;
    for (form_node *n = form.head; n != nullptr; n = list_next(n)) {
        seen.push_back(std::string(n->name) + "=" + n->value);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
    EXPECT_EQ(on_list_debug(&form, c), 1);
    list_clear(&form);
    EXPECT_EQ(form.head, nullptr);
    list_clear(&form);
    list_clear(nullptr);
}

TEST(FormList, EmptyListIgnoresAForeignAfterNode) {
    cgi_form other{};
    form_node *foreign = add_node_2_list(&other, "x", "y");
    cgi_form form{};
    form_node *n = list_insafter(&form, foreign, "a", "1");
    EXPECT_EQ(form.head, n);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(foreign->next, nullptr);
    EXPECT_EQ(on_list(&form, foreign), 1);
    EXPECT_EQ(on_list_debug(&form, foreign), 0);
    EXPECT_EQ(on_list(&form, nullptr), 0);
    EXPECT_EQ(add_node_2_list(nullptr, "a", "b"), nullptr);
    list_clear(&form);
    list_clear(&other);
}

TEST(FormList, InsertingAfterNullIntoAFullListEndsTheProcess) {
    EXPECT_EXIT(
        {
            cgi_form form{};
            add_node_2_list(&form, "a", "1");
            list_insafter(&form, nullptr, "b", "2");
        },
        testing::ExitedWithCode(1), "");
}

TEST(FormList, TraverseVisitsEveryPairInOrder) {
    cgitest::Form form("a=1&b=2&c=");
    static std::string seen;
    seen.clear();
    list_traverse(form.get(), [](char *n, char *v) { seen += std::string(n) + ":" + v + ";"; });
    EXPECT_EQ(seen, "a:1;b:2;c:;");
}

TEST(Newstr, CopiesTheText) {
    char *copy = newstr("hello");
    EXPECT_STREQ(copy, "hello");
    std::free(copy);
}

TEST(ParseBody, EveryValueHasATerminatorOfItsOwn) {
    for (const char *body : {"a=", "a=1&b=", "a=1&b&", "a&b=2", "a==b", "b=&c=1", "a", "=&=&"}) {
        cgitest::Form form(body);
        for (form_node *n = form->head; n != nullptr; n = n->next) {
            EXPECT_TRUE(n->value < n->name || n->value > n->name + std::strlen(n->name))
                << body << ": the value of " << n->name << " is the name's terminator";
        }
    }
}

// Mappings of the heap: with the threshold fixed at 64 KiB, each block of
// at least that size is a mapping of its own, so that mallinfo2 shows when
// the block of a big parse is released. Small nodes are the leak checker's
// to watch, in the AddressSanitizer run and under valgrind, whose heaps are
// their own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapCounted = false;
#elif __has_include(<valgrind/valgrind.h>)
const bool kHeapCounted = [] { return !RUNNING_ON_VALGRIND; }();
#else
constexpr bool kHeapCounted = true;
#endif

size_t big_blocks() {
    static bool fixed = mallopt(M_MMAP_THRESHOLD, 64 * 1024) == 1;
    EXPECT_TRUE(fixed || !kHeapCounted);
    return mallinfo2().hblks;
}

// A body of 4000 pairs, well past the threshold. Made before counting.
const std::string &big_body() {
    static const std::string body = [] {
        std::string text;
        for (int i = 0; i < 4000; ++i) {
            text += text.empty() ? "key" : "&key";
            text += std::to_string(i);
            text += "=value%20";
            text += std::to_string(i);
        }
        return text;
    }();
    return body;
}

void expect_big_blocks(size_t want) {
    if (kHeapCounted) {
        EXPECT_EQ(big_blocks(), want);
    }
}

TEST(ListClear, ReleasesEveryKindOfNode) {
    const char *body = big_body().c_str();
    size_t before = big_blocks();
    cgi_form form{};
    parse_CGI_encoded(&form, body);
    list_insafter(&form, form.head, "x", "inserted after a parsed node");
    add_node_2_list(&form, "t", "at the tail");
    // The nodes of a second parse, linked on at the tail.
    cgi_form other{};
    parse_CGI_encoded(&other, body);
    form_node *tail = form.head;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->next = other.head;
    // A node the handler allocated itself, ahead of the rest.
    static char name[] = "h", value[] = "hand made";
    auto *mine = static_cast<form_node *>(std::malloc(sizeof(form_node)));
    *mine = form_node{name, value, form.head};
    form.head = mine;
    expect_big_blocks(before + 2);
    list_clear(&form);
    EXPECT_EQ(form.head, nullptr);
    EXPECT_STREQ(name, "h"); // texts a handler pointed a node at stay its own
    expect_big_blocks(before);

    // Values of a JSON body, cached at the tail.
    parse_CGI_encoded(&form, R"({"k":"v","n":"w"})");
    get_form_value(&form, "k");
    get_form_value(&form, "n");
    list_clear(&form);
}

TEST(ListClear, NodesMovedToAnotherFormLiveUntilThatOneIsCleared) {
    const char *body = big_body().c_str();
    size_t before = big_blocks();
    cgi_form first{};
    parse_CGI_encoded(&first, body);
    cgi_form second{};
    second.head = first.head->next->next;
    first.head->next->next = nullptr;
    list_clear(&first);
    expect_big_blocks(before + 1);
    ASSERT_NE(second.head, nullptr);
    EXPECT_STREQ(second.head->name, "key2");
    EXPECT_STREQ(second.head->value, "value 2");
    list_clear(&second);
    expect_big_blocks(before);
}

// A node a handler unlinked is neither freed with the list nor twice.
TEST(ListClear, AnUnlinkedNodeStaysUntilAListHoldingItIsCleared) {
    const char *body = big_body().c_str();
    size_t before = big_blocks();
    cgi_form form{};
    parse_CGI_encoded(&form, body);
    form_node *second = form.head->next;
    form.head->next = second->next;
    list_clear(&form);
    expect_big_blocks(before + 1);
    EXPECT_STREQ(second->name, "key1");
    EXPECT_STREQ(second->value, "value 1");
    cgi_form keeper{};
    second->next = nullptr;
    keeper.head = second;
    list_clear(&keeper);
    expect_big_blocks(before);
}

} // namespace
