// SPDX-License-Identifier: MIT
// Charge limits: the two parsers, the reply and console line of the one
// that can fail, and the printer's JSON and summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

using cgitest::Form;

// The parser answers on descriptor 31 itself.
class GetCharge : public testing::Test {
  protected:
    std::string received() { return client_.received(); }

  private:
    cgitest::ClientConnection client_;
};

// A record left over from an earlier use: every byte set.
charge_info used_record() {
    charge_info rec;
    std::memset(&rec, 0x5A, sizeof rec);
    return rec;
}

charge_info record(uint8_t mode, std::initializer_list<int32_t> words) {
    charge_info rec{};
    rec.mode = mode;
    size_t i = 0;
    for (int32_t word : words) {
        rec.words[i++] = static_cast<uint32_t>(word);
    }
    return rec;
}

std::string bytes_of(const charge_info &rec) {
    return std::string(reinterpret_cast<const char *>(&rec), sizeof rec);
}

TEST(ChangeCharge, ClearsTheRecordAndFillsTheMode) {
    struct Case {
        const char *body;
        charge_info expected;
    } cases[] = {
        // second, minute, hour, day, month, year
        {"mode=1&year=2024&month=12&day=31", record(1, {59, 59, 23, 31, 12, 2024})},
        {"mode=1&day=-5", record(1, {59, 59, 23, -5, 0, 0})},
        {"mode=2&hour=10", record(2, {600, 0})},
        {"mode=2", record(2, {0, 0})},
        {"mode=2&hour=-1", record(2, {-60, 0})},
        {"mode=3&flow=1000", record(3, {1000, 0})},
        {"mode=3&flow=%2B12x", record(3, {12, 0})},
        {"year=2024&hour=3", record(0, {})},
        // The whole number chooses the mode; only its low byte is stored.
        {"mode=257&year=2024&month=1&day=1", record(1, {})},
        {"mode=4&flow=9", record(4, {})},
        // Numbers keep their low 32 bits whatever the width of long:
        // 2^32 + 2 is mode 2, 2^32 + 1 hours are 1, 2^31 is -2^31, and past
        // 64 bits a number reads as its nearest end.
        {"mode=4294967298&hour=4294967297", record(2, {60, 0})},
        {"mode=3&flow=2147483648", record(3, {INT32_MIN, 0})},
        {"mode=1&year=4294967296&month=-4294967295&day=99999999999999999999",
         record(1, {59, 59, 23, -1, 1, 0})},
        {R"({"mode":"1","year":2030,"month":"6","day":"15"})",
         record(1, {59, 59, 23, 15, 6, 2030})},
        {R"({"mode":3,"flow":"77"})", record(3, {77, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Form form(c.body);
        charge_info rec = used_record();
        EXPECT_EQ(cgi_change_charge_cgi(0, form.get(), nullptr, &rec), 0);
        EXPECT_BYTES(bytes_of(rec), bytes_of(c.expected));
    }
}

TEST_F(GetCharge, FillsOnlyTheChosenMode) {
    struct Case {
        const char *body;
        charge_info expected;
    } cases[] = {
        {"charge_mode=1&charge_year=2024&charge_month=12&charge_day=31&charge_hour=5",
         record(1, {59, 59, 23, 31, 12, 2024})},
        {"charge_mode=2&charge_hour=1&charge_min=30", record(2, {90, 0})},
        {"charge_mode=2&charge_hour=0&charge_min=0", record(2, {0, 0})},
        {"charge_mode=3&charge_flow=500", record(3, {500, 500})},
        {"charge_mode=3&charge_flow=-1", record(3, {-1, -1})},
        // The low 32 bits whatever the width of long: 2^32 + 258 is mode 2.
        {"charge_mode=4294967554&charge_hour=4294967297&charge_min=-4294967295",
         record(2, {61, 0})},
        {"charge_mode=3&charge_flow=6442450943", record(3, {INT32_MAX, INT32_MAX})},
        // The stored byte chooses: 257 is mode 1.
        {"charge_mode=257&charge_year=1&charge_month=2&charge_day=3",
         record(1, {59, 59, 23, 3, 2, 1})},
        {R"({"charge_mode":"2","charge_hour":"24","charge_min":"1"})", record(2, {1441, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Form form(c.body);
        charge_info rec = used_record();
        char *page = nullptr;
        EXPECT_EQ(cgi_get_charge_cgi(0, form.get(), &page, &rec), 0);
        // Words the mode does not use keep what they held.
        charge_info expected = used_record();
        expected.mode = c.expected.mode;
        size_t used = c.expected.mode == 1 ? 6 : 2;
        std::memcpy(expected.words, c.expected.words, used * sizeof expected.words[0]);
        EXPECT_BYTES(bytes_of(rec), bytes_of(expected));
        EXPECT_EQ(page, nullptr);
    }
    EXPECT_EQ(received(), "");
}

TEST_F(GetCharge, WithoutAModeSetsOnlyTheMode) {
    for (const char *body : {"charge_flow=5", "charge_mode=4&charge_flow=5", "charge_mode=0",
                             "charge_mode=abc&charge_hour=1&charge_min=2"}) {
        SCOPED_TRACE(body);
        Form form(body);
        charge_info rec = used_record();
        EXPECT_EQ(cgi_get_charge_cgi(0, form.get(), nullptr, &rec), 0);
        charge_info expected = used_record();
        expected.mode = std::strcmp(body, "charge_mode=4&charge_flow=5") == 0 ? 4 : 0;
        EXPECT_BYTES(bytes_of(rec), bytes_of(expected));
    }
    EXPECT_EQ(received(), "");
}

TEST_F(GetCharge, AnswersAMissingValueItself) {
    struct Case {
        const char *body;
        uint8_t mode;
        int line;
    } cases[] = {
        {"charge_mode=1&charge_year=2024&charge_month=12", 1, 254},
        {"charge_mode=1&charge_year=2024&charge_month=12&charge_day=", 1, 254},
        {"charge_mode=257&charge_day=1", 1, 254},
        {"charge_mode=2&charge_hour=1", 2, 267},
        {"charge_mode=2&charge_min=30", 2, 267},
        {"charge_mode=3&charge_hour=1&charge_min=1", 3, 273},
        {R"({"charge_mode":"3","charge_flow":""})", 3, 273},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        cgitest::ConsoleCapture console;
        Form form(c.body);
        charge_info rec = used_record();
        char *page = nullptr;
        EXPECT_EQ(cgi_get_charge_cgi(0, form.get(), &page, &rec), 19);
        ASSERT_NE(page, nullptr);
        EXPECT_STREQ(page, "noneed.htm");
        charge_info expected = used_record();
        expected.mode = c.mode;
        EXPECT_BYTES(bytes_of(rec), bytes_of(expected));
        EXPECT_BYTES(received(), std::string(cgitest::kHeader) +
                                     R"({"err_no":"2","err_msg":"parameter is null"})");
        EXPECT_EQ(console.text(),
                  "cgi_get_charge_cgi:line number " + std::to_string(c.line) + " \n");
    }
}

struct PrintCase {
    charge_info rec;
    const char *json;
    const char *summary;
};

TEST(PrintCharge, JsonAndSummaryOfEveryMode) {
    const PrintCase cases[] = {
        {record(1, {59, 59, 23, 31, 12, 2024}),
         R"("charge_mode":"1","month":{"year":"2024","month":"12","day":"31"},)", "1,2024-12-31,"},
        {record(2, {600, 0}), R"("charge_mode":"2","hour":{"total_min":"600","used_min":"0"},)",
         "2,600-0,"},
        {record(2, {-1, 7}),
         R"("charge_mode":"2","hour":{"total_min":"4294967295","used_min":"7"},)",
         "2,4294967295-7,"},
        {record(3, {1000, 1000}),
         R"("charge_mode":"3","flow":{"total_flow":"1048576000","remain_flow":"1048576000"},)",
         "3,1000-1000,"},
        // Traffic in bytes is the signed word times 2^20, shown unsigned.
        {record(3, {1, -1}),
         R"("charge_mode":"3","flow":{"total_flow":"1048576","remain_flow":"18446744073708503040"},)",
         "3,1-4294967295,"},
        {record(3, {INT_MAX, INT_MIN}),
         R"("charge_mode":"3","flow":{"total_flow":"2251799812636672","remain_flow":"18444492273895866368"},)",
         "3,2147483647-2147483648,"},
        {record(0, {1, 2, 3}), R"("charge_mode":"0",)", "0,,"},
        {record(7, {1, 2, 3}), R"("charge_mode":"7",)", "7,"},
        {record(255, {}), R"("charge_mode":"255",)", "255,"},
    };
    for (const PrintCase &c : cases) {
        SCOPED_TRACE(c.summary);
        p_cgi_buf = cgi_buf;
        cgi_len = CGI_BUF_SIZE;
        char summary[64];
        std::memset(summary, 'X', sizeof summary);
        cgi_print_charge_cgi(&c.rec, &p_cgi_buf, summary);
        EXPECT_BYTES(std::string(cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf)), c.json);
        EXPECT_EQ(*p_cgi_buf, '\0');
        EXPECT_STREQ(summary, c.summary);
    }
}

TEST(PrintCharge, TheLongestSummaryFitsFortyOneBytes) {
    charge_info rec = record(1, {0, 0, 0, INT_MIN, INT_MIN, INT_MIN});
    char summary[48];
    std::memset(summary, 'X', sizeof summary);
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    cgi_print_charge_cgi(&rec, &p_cgi_buf, summary);
    EXPECT_STREQ(summary, "1,-2147483648--2147483648--2147483648,");
    EXPECT_EQ(std::string(summary + 41, 7), "XXXXXXX");
}

TEST_F(GetCharge, ParsedRecordsPrintBack) {
    Form form("charge_mode=2&charge_hour=2&charge_min=5");
    charge_info rec{};
    ASSERT_EQ(cgi_get_charge_cgi(0, form.get(), nullptr, &rec), 0);
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    char summary[41];
    cgi_print_charge_cgi(&rec, &p_cgi_buf, summary);
    EXPECT_BYTES(std::string(cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf)),
                 R"("charge_mode":"2","hour":{"total_min":"125","used_min":"0"},)");
    EXPECT_STREQ(summary, "2,125-0,");
}

} // namespace
