// SPDX-License-Identifier: MIT
// The append step, the single-character step and the trailing-comma removal,
// seen through the printers that use them: cutting, limits, the comma that
// is taken back, and cursors or counts that a handler got wrong.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "harness.h"

namespace {

// A printer with exactly one append step: mode 7 has no nested object.
charge_info one_fragment() {
    charge_info rec{};
    rec.mode = 7;
    return rec;
}

charge_info until_day(int32_t year, int32_t month, int32_t day) {
    charge_info rec{};
    rec.mode = 1;
    rec.year = year;
    rec.month = month;
    rec.day = day;
    return rec;
}

time_union time_groups(std::initializer_list<unsigned> ids) {
    time_union rec{};
    rec.flags = 2;
    for (unsigned id : ids) {
        rec.groups.words[id / 32] |= 1u << (id % 32);
    }
    return rec;
}

class AppendStep : public testing::Test {
  protected:
    void SetUp() override {
        std::memset(cgi_buf, 'Q', sizeof cgi_buf);
        copy_len = -7;
        snprintf_len = 77;
    }
    // Points the cursor at offset in cgi_buf and offers room bytes.
    void start(size_t offset, int32_t room) {
        p_cgi_buf = cgi_buf + offset;
        cgi_len = room;
    }
    std::string written(size_t offset = 0) const {
        return std::string(cgi_buf + offset, static_cast<size_t>(p_cgi_buf - cgi_buf) - offset);
    }
    void print_charge(const charge_info &rec) {
        char summary[41];
        cgi_print_charge_cgi(&rec, &p_cgi_buf, summary);
    }
};

TEST_F(AppendStep, AFragmentIsCutToTheRoomLeftLessOne) {
    start(0, 10);
    print_charge(one_fragment()); // "charge_mode":"7", in full is 18 characters
    EXPECT_BYTES(written(), R"("charge_m)");
    EXPECT_EQ(*p_cgi_buf, '\0');
    EXPECT_EQ(snprintf_len, 9u);
    EXPECT_EQ(cgi_len, 1);
    EXPECT_EQ(copy_len, 10);

    // Once one byte is left, every step adds nothing and leaves the cursor.
    uint8_t tcp = 6;
    proto_port ports{0, 1, 65535, 80, 80};
    EXPECT_EQ(cgi_print_protocol_and_port(&p_cgi_buf, &tcp, &ports), 0);
    EXPECT_BYTES(written(), R"("charge_m)");
    EXPECT_EQ(snprintf_len, 0u);
    EXPECT_EQ(cgi_len, 1);
    EXPECT_EQ(copy_len, 1);
}

TEST_F(AppendStep, LaterStepsOfACutPrinterAddNothing) {
    uint8_t tcp = 6;
    proto_port ports{0, 1, 65535, 80, 80};
    start(0, 10);
    EXPECT_EQ(cgi_print_protocol_and_port(&p_cgi_buf, &tcp, &ports), 0);
    EXPECT_BYTES(written(), R"("protocol)");
    EXPECT_EQ(*p_cgi_buf, '\0');
    EXPECT_EQ(cgi_len, 1);
    EXPECT_EQ(snprintf_len, 0u);
    EXPECT_EQ(cgi_buf[10], 'Q');
}

TEST_F(AppendStep, TheLimitOfOneStep) {
    const struct {
        int32_t cgi_len;
        int32_t copy_len;
    } cases[] = {{16384, 12288}, {12289, 12288}, {12288, 12288}, {12287, 12287}, {100, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cgi_len);
        start(0, c.cgi_len);
        print_charge(one_fragment());
        EXPECT_EQ(copy_len, c.copy_len);
        EXPECT_EQ(snprintf_len, 18u);
        EXPECT_EQ(cgi_len, c.cgi_len - 18);
    }
}

TEST_F(AppendStep, TheTakenBackCommaIsNotGivenBack) {
    start(0, CGI_BUF_SIZE);
    print_charge(until_day(2024, 12, 3));
    std::string text = written();
    EXPECT_BYTES(text, R"("charge_mode":"1","month":{"year":"2024","month":"12","day":"3"},)");
    // "day":"3", then "}," over its comma: 11 characters more, 12 bytes less.
    EXPECT_EQ(CGI_BUF_SIZE - cgi_len, static_cast<int32_t>(text.size()) + 1);
    EXPECT_EQ(snprintf_len, 2u);

    const struct {
        time_union rec;
        int32_t removed;
    } cases[] = {
        {time_groups({3, 17}), 3}, // after each object and after the last
        {time_groups({200}), 2},
        {time_groups({}), 0}, // the character before the cursor is '['
    };
    for (const auto &c : cases) {
        start(0, CGI_BUF_SIZE);
        cgi_print_time_union(&p_cgi_buf, &c.rec);
        EXPECT_EQ(CGI_BUF_SIZE - cgi_len, static_cast<int32_t>(written().size()) + c.removed)
            << written();
    }
}

TEST_F(AppendStep, OneByteLeftAfterAMemberEndsTheTextOnIt) {
    const std::string members =
        R"("charge_mode":"1","month":{"year":"2024","month":"12","day":"3",)";
    start(0, static_cast<int32_t>(members.size()) + 1);
    print_charge(until_day(2024, 12, 3));
    // The comma is taken back and "}," has room only for its terminator.
    EXPECT_BYTES(written(), members.substr(0, members.size() - 1));
    EXPECT_EQ(*p_cgi_buf, '\0');
    EXPECT_EQ(cgi_len, 1);
}

TEST_F(AppendStep, TheSingleCharacterStepNeedsTwoBytes) {
    const struct {
        int32_t room;
        const char *text;
    } cases[] = {
        {28, R"("charge_mode":"1","month":{)"},
        {27, R"("charge_mode":"1","month":)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        start(0, c.room);
        print_charge(until_day(2024, 12, 31));
        EXPECT_BYTES(written(), c.text);
        EXPECT_EQ(*p_cgi_buf, '\0');
        EXPECT_EQ(cgi_len, 1);
    }
}

TEST_F(AppendStep, TextStartsWhereTheHandlerPutTheCursor) {
    start(100, 200);
    print_charge(one_fragment());
    EXPECT_BYTES(written(100), R"("charge_mode":"7",)");
    EXPECT_EQ(cgi_buf[99], 'Q');
    EXPECT_EQ(cgi_len, 200 - 18);
}

TEST_F(AppendStep, NoRoomOrACursorOutsideTheBufferWritesNothing) {
    for (int32_t room : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(room);
        start(0, room);
        print_charge(until_day(2024, 12, 31));
        time_union groups = time_groups({1, 2});
        cgi_print_time_union(&p_cgi_buf, &groups);
        EXPECT_EQ(p_cgi_buf, cgi_buf);
        EXPECT_EQ(cgi_len, room);
        EXPECT_EQ(snprintf_len, 0u);
        EXPECT_EQ(cgi_buf[0], 'Q');
    }

    // A cursor into memory of the handler's own: not even the comma before
    // it is taken back.
    char outside[64];
    std::memset(outside, 'X', sizeof outside);
    outside[0] = ',';
    p_cgi_buf = outside + 1;
    cgi_len = 63;
    time_union groups = time_groups({1, 2});
    cgi_print_time_union(&p_cgi_buf, &groups);
    dst_ip dns{};
    dns.kind = 3;
    std::strcpy(dns.name, "example.com");
    cgi_print_dst_ip(&p_cgi_buf, &dns);
    EXPECT_EQ(p_cgi_buf, outside + 1);
    EXPECT_EQ(cgi_len, 63);
    EXPECT_EQ(snprintf_len, 0u);
    EXPECT_EQ(std::string(outside, sizeof outside), "," + std::string(63, 'X'));

    // Just past the end of cgi_buf.
    start(CGI_BUF_SIZE, 50);
    print_charge(one_fragment());
    EXPECT_EQ(p_cgi_buf, cgi_buf + CGI_BUF_SIZE);
    EXPECT_EQ(cgi_len, 50);
}

TEST_F(AppendStep, ACountThatReachesPastTheBufferStopsAtItsEnd) {
    start(CGI_BUF_SIZE - 5, 100);
    print_charge(one_fragment());
    EXPECT_BYTES(written(CGI_BUF_SIZE - 5), R"("cha)");
    EXPECT_EQ(cgi_buf[CGI_BUF_SIZE - 1], '\0');
    EXPECT_EQ(snprintf_len, 4u);
    EXPECT_EQ(cgi_len, 96);
}

TEST_F(AppendStep, OneByteAtTheStartOfTheBuffer) {
    start(0, 1);
    print_charge(until_day(2024, 12, 31));
    EXPECT_EQ(p_cgi_buf, cgi_buf);
    EXPECT_EQ(cgi_buf[0], '\0');
    EXPECT_EQ(cgi_buf[1], 'Q');
    EXPECT_EQ(cgi_len, 1);
}

} // namespace
