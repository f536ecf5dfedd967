// SPDX-License-Identifier: MIT
// Schedules and time groups: read from forms into a time_union, with the
// day lines on standard error, and printed back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace {

using cgitest::Form;

std::string printed(const time_union &rec) {
    p_cgi_buf = cgi_buf;
    cgi_len = CGI_BUF_SIZE;
    cgi_print_time_union(&p_cgi_buf, &rec);
    EXPECT_EQ(*p_cgi_buf, '\0');
    return std::string(cgi_buf, static_cast<size_t>(p_cgi_buf - cgi_buf));
}

// The result of cgi_get_time_cgi and what it wrote to standard error.
struct Parsed {
    int result;
    std::string errors;
};

Parsed parse(const char *body, time_union *rec) {
    Form form(body);
    testing::internal::CaptureStderr();
    int result = cgi_get_time_cgi(0, form.get(), nullptr, rec);
    return {result, testing::internal::GetCapturedStderr()};
}

time_union with_groups(std::initializer_list<unsigned> ids, uint8_t flags = 2) {
    time_union rec{};
    rec.flags = flags;
    for (unsigned id : ids) {
        rec.groups.words[id / 32] |= 1u << (id % 32);
    }
    return rec;
}

constexpr const char *kTimes = "&start_hour=8&start_minute=30&end_hour=17&end_minute=45";

TEST(GetTime, ModesOtherThanTheWeeklySchedule) {
    struct Case {
        const char *body;
        uint8_t flags_before;
        int result;
        uint8_t flags_after;
    } cases[] = {
        {"", 0, 2, 0},
        {"timer_enable=", 0, 2, 0},
        {"timer_enable=5", 0, 1, 0},
        {"timer_enable=-1", 0, 1, 0},
        {"timer_enable=4294967297", 0, 1, 0},
        {"timer_enable=4294967298", 0, 1, 0},
        // Mode 0 clears only the weekly bit; "abc" reads as 0.
        {"timer_enable=0", 0x07, 0, 0x06},
        {"timer_enable=abc", 0x01, 0, 0x00},
        {"timer_enable=3", 0x01, 0, 0x05},
        {"timer_enable=2&nr=0", 0x01, 0, 0x01},
        {"timer_enable=2", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        time_union rec{};
        rec.flags = c.flags_before;
        Parsed parsed = parse(c.body, &rec);
        EXPECT_EQ(parsed.result, c.result);
        time_union expected{};
        expected.flags = c.flags_after;
        EXPECT_EQ(std::memcmp(&rec, &expected, sizeof rec), 0);
        EXPECT_EQ(parsed.errors, "");
    }
}

struct WeeklyCase {
    std::string body;
    int result;
    uint8_t week_days;
    uint8_t start_hour, start_minute, end_hour, end_minute;
    const char *errors;
};

void expect_weekly(const WeeklyCase &c) {
    SCOPED_TRACE(c.body);
    time_union rec{};
    Parsed parsed = parse(c.body.c_str(), &rec);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(rec.flags, 1);
    EXPECT_EQ(rec.week_days, c.week_days);
    EXPECT_EQ(rec.start_hour, c.start_hour);
    EXPECT_EQ(rec.start_minute, c.start_minute);
    EXPECT_EQ(rec.end_hour, c.end_hour);
    EXPECT_EQ(rec.end_minute, c.end_minute);
    EXPECT_EQ(rec.groups.words[0], 0u);
    EXPECT_EQ(parsed.errors, c.errors);
}

TEST(GetTime, WeeklyDays) {
    const std::string mode = "timer_enable=1";
    const WeeklyCase cases[] = {
        {mode + kTimes, 0, 0x7F, 8, 30, 17, 45, ""},
        {mode + "&timer_day=7+1" + kTimes, 0, 0x03, 8, 30, 17, 45,
         "567:week_day[0]=7\n567:week_day[1]=1\n567:week_day[2]=\n"},
        {mode + "&timer_day=1+8" + kTimes, 1, 0x02, 0, 0, 0, 0,
         "567:week_day[0]=1\n567:week_day[1]=8\n"},
        {mode + "&timer_day=0" + kTimes, 1, 0, 0, 0, 0, 0, "567:week_day[0]=0\n"},
        // Only an absent key means every day.
        {mode + "&timer_day=+++" + kTimes, 0, 0, 8, 30, 17, 45, "567:week_day[0]=\n"},
        {mode + "&timer_day=1,2,3" + kTimes, 0, 0x02, 8, 30, 17, 45,
         "567:week_day[0]=1,2,3\n567:week_day[1]=\n"},
        {mode + "&timer_day=%093%0A%0A4+" + kTimes, 0, 0x18, 8, 30, 17, 45,
         "567:week_day[0]=3\n567:week_day[1]=4\n567:week_day[2]=\n"},
        {mode + "&timer_day=6+6" + kTimes, 0, 0x40, 8, 30, 17, 45,
         "567:week_day[0]=6\n567:week_day[1]=6\n567:week_day[2]=\n"},
        // Seven tokens fill every slot; an eighth is ignored.
        {mode + "&timer_day=1+2+3+4+5+6+7+9" + kTimes, 0, 0x7F, 8, 30, 17, 45,
         "567:week_day[0]=1\n567:week_day[1]=2\n567:week_day[2]=3\n567:week_day[3]=4\n"
         "567:week_day[4]=5\n567:week_day[5]=6\n567:week_day[6]=7\n"},
        // A token is cut to the nine characters its slot holds.
        {mode + "&timer_day=000000001+2" + kTimes, 0, 0x06, 8, 30, 17, 45,
         "567:week_day[0]=000000001\n567:week_day[1]=2\n567:week_day[2]=\n"},
        {mode + "&timer_day=0000000001+2" + kTimes, 1, 0, 0, 0, 0, 0,
         "567:week_day[0]=000000000\n"},
        {mode + "&timer_day=" + std::string(40, '5') + kTimes, 1, 0, 0, 0, 0, 0,
         "567:week_day[0]=555555555\n"},
        {R"({"timer_enable":"1","timer_day":"2 4","start_hour":"0","start_minute":0,"end_hour":"23","end_minute":"59"})",
         0, 0x14, 0, 0, 23, 59, "567:week_day[0]=2\n567:week_day[1]=4\n567:week_day[2]=\n"},
    };
    for (const WeeklyCase &c : cases) {
        expect_weekly(c);
    }
}

TEST(GetTime, WeeklyTimes) {
    const std::string mode = "timer_enable=1&timer_day=7";
    const char *day_lines = "567:week_day[0]=7\n567:week_day[1]=\n";
    const WeeklyCase cases[] = {
        // The end may come before the start.
        {mode + "&start_hour=22&start_minute=0&end_hour=6&end_minute=0", 0, 1, 22, 0, 6, 0,
         day_lines},
        {mode + "&start_hour=24&start_minute=0&end_hour=6&end_minute=0", 18, 1, 24, 0, 6, 0,
         day_lines},
        {mode + "&start_hour=1&start_minute=0&end_hour=24&end_minute=0", 18, 1, 1, 0, 24, 0,
         day_lines},
        {mode + "&start_hour=1&start_minute=60&end_hour=2&end_minute=0", 18, 1, 1, 60, 2, 0,
         day_lines},
        {mode + "&start_hour=1&start_minute=0&end_hour=2&end_minute=60", 18, 1, 1, 0, 2, 60,
         day_lines},
        // The low 8 bits are stored, all four before any test.
        {mode + "&start_hour=256&start_minute=0&end_hour=23&end_minute=59", 0, 1, 0, 0, 23, 59,
         day_lines},
        {mode + "&start_hour=-1&start_minute=300&end_hour=1&end_minute=2", 18, 1, 255, 44, 1, 2,
         day_lines},
        {mode + "&start_hour=x&start_minute=0&end_hour=0&end_minute=0", 0, 1, 0, 0, 0, 0,
         day_lines},
        // Whatever the width of long: 2^32 + 1, 2^31 + 30, -2^32 + 17 and
        // 2^33 + 45 keep their low bytes; past 64 bits a number reads as its
        // nearest end.
        {mode + "&start_hour=4294967297&start_minute=2147483678&end_hour=-4294967279&"
                "end_minute=8589934637",
         0, 1, 1, 30, 17, 45, day_lines},
        {mode + "&start_hour=-99999999999999999999&start_minute=0&end_hour=1&"
                "end_minute=99999999999999999999",
         18, 1, 0, 0, 1, 255, day_lines},
    };
    for (const WeeklyCase &c : cases) {
        expect_weekly(c);
    }
}

TEST(GetTime, AbsentTimesComeBeforeTheDays) {
    const WeeklyCase cases[] = {
        {"timer_enable=1&timer_day=9&start_hour=1&start_minute=0&end_minute=0", 2, 0, 0, 0, 0, 0,
         ""},
        {"timer_enable=1&start_minute=0&end_hour=1&end_minute=0", 2, 0, 0, 0, 0, 0, ""},
        {"timer_enable=1&start_hour=1&end_hour=1&end_minute=", 2, 0, 0, 0, 0, 0, ""},
        // Present but bad times are tested after the days.
        {"timer_enable=1&timer_day=9&start_hour=30&start_minute=0&end_hour=0&end_minute=0", 1, 0, 0,
         0, 0, 0, "567:week_day[0]=9\n"},
    };
    for (const WeeklyCase &c : cases) {
        expect_weekly(c);
    }
}

TEST(GetTime, TimeGroups) {
    struct Case {
        std::string body;
        int result;
        time_union expected;
    } cases[] = {
        {"timer_enable=2&nr=3&time000=3&time001=17&time002=3", 0, with_groups({3, 17})},
        {"timer_enable=2&nr=2&time000=0&time001=255", 0, with_groups({0, 255})},
        {"timer_enable=2&nr=1&time000=5&time001=6", 0, with_groups({5})},
        {"timer_enable=2&nr=256&time000=1", 2, time_union{}},
        {"timer_enable=2&nr=-1&time000=1", 2, time_union{}},
        {"timer_enable=2&nr=2&time000=5", 2, with_groups({5})},
        {"timer_enable=2&nr=2&time000=5&time001=", 2, with_groups({5})},
        {"timer_enable=2&nr=2&time000=7&time001=256", 18, with_groups({7})},
        {"timer_enable=2&nr=1&time000=-1", 18, time_union{}},
        {"timer_enable=2&nr=1&time000=4294967296", 18, time_union{}},
        {"timer_enable=2&nr=1&time000=2147483648", 18, time_union{}},
        {"timer_enable=2&nr=4294967297&time000=1", 2, time_union{}},
        {"timer_enable=2&nr=1&time0=1", 2, time_union{}},
        {R"({"timer_enable":"2","nr":2,"time000":"31","time001":"32"})", 0, with_groups({31, 32})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        time_union rec{};
        Parsed parsed = parse(c.body.c_str(), &rec);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(std::memcmp(&rec, &c.expected, sizeof rec), 0);
    }
}

TEST(GetTime, GroupIdsLandInTheirWordAndBit) {
    time_union rec{};
    ASSERT_EQ(parse("timer_enable=2&nr=4&time000=0&time001=31&time002=32&time003=255", &rec).result,
              0);
    const uint32_t words[8] = {0x80000001u, 1u, 0, 0, 0, 0, 0, 0x80000000u};
    EXPECT_EQ(std::memcmp(rec.groups.words, words, sizeof words), 0);
    EXPECT_EQ(rec.flags, 2);
}

TEST(GetGtime, ReadsTheGroupsWhateverTheMode) {
    // The most keys there can be: time000 to time254.
    std::string body = "timer_enable=1&nr=255";
    for (int i = 0; i < 255; ++i) {
        char pair[32];
        std::snprintf(pair, sizeof pair, "&time%03d=%d", i, 254 - i);
        body += pair;
    }
    Form form(body.c_str());
    time_union rec{};
    EXPECT_EQ(cgi_get_gtime_cgi(0, form.get(), nullptr, &rec), 0);
    EXPECT_EQ(rec.flags, 2);
    const uint32_t words[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0x7FFFFFFFu};
    EXPECT_EQ(std::memcmp(rec.groups.words, words, sizeof words), 0);
}

TEST(PrintTimeUnion, Shapes) {
    time_union weekly{1, 0x7F, 8, 30, 17, 45, {}};
    time_union mode_three{4, 0x03, 0, 0, 23, 59, {}};
    time_union weekly_and_three{5, 0x22, 1, 2, 3, 4, {}};
    time_union hi_bytes{0, 0, 255, 255, 255, 255, {}};
    struct Case {
        time_union rec;
        const char *json;
    } cases[] = {
        {time_union{},
         R"("timer_enable":"0","timer_day":"","start_hour":"0","start_minute":"0","end_hour":"0","end_minute":"0",)"},
        {weekly,
         R"("timer_enable":"1","timer_day":"7 1 2 3 4 5 6","start_hour":"8","start_minute":"30","end_hour":"17","end_minute":"45",)"},
        {mode_three,
         R"("timer_enable":"3","timer_day":"7 1","start_hour":"0","start_minute":"0","end_hour":"23","end_minute":"59",)"},
        {weekly_and_three,
         R"("timer_enable":"1","timer_day":"1 5","start_hour":"1","start_minute":"2","end_hour":"3","end_minute":"4",)"},
        {hi_bytes,
         R"("timer_enable":"0","timer_day":"","start_hour":"255","start_minute":"255","end_hour":"255","end_minute":"255",)"},
        {with_groups({3, 17}), R"("timer_enable":"2","time_group":[{"gid":"3"},{"gid":"17"}],)"},
        {with_groups({0, 255}), R"("timer_enable":"2","time_group":[{"gid":"0"},{"gid":"255"}],)"},
        {with_groups({}), R"("timer_enable":"2","time_group":[],)"},
        // Time groups win over the other bits.
        {with_groups({9}, 0x07), R"("timer_enable":"2","time_group":[{"gid":"9"}],)"},
    };
    for (const Case &c : cases) {
        EXPECT_BYTES(printed(c.rec), c.json);
    }
}

// The schedule shape names the form's keys, so a client can send it back.
TEST(PrintTimeUnion, TheScheduleReadsBackUnchanged) {
    const char *bodies[] = {
        "timer_enable=1&timer_day=3+7+5&start_hour=22&start_minute=5&end_hour=6&end_minute=0",
        "timer_enable=1&start_hour=0&start_minute=0&end_hour=23&end_minute=59",
        "timer_enable=3",
        "timer_enable=0",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        time_union first{};
        ASSERT_EQ(parse(body, &first).result, 0);
        std::string json = printed(first);
        json.back() = '}';
        json.insert(0, "{");
        time_union second{};
        ASSERT_EQ(parse(json.c_str(), &second).result, 0) << json;
        EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << json;
        EXPECT_BYTES(printed(second), printed(first));
    }
}

} // namespace
