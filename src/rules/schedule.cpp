// SPDX-License-Identifier: MIT
// When a rule applies: an own weekly schedule or a set of time groups, read
// from the form into a time_union and printed back as JSON members.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <cgiruntime/response.h>
#include <cgiruntime/rules.h>

#include "response/append.h"
#include "rules/form_fields.h"
#include "rules/group_bitmap.h"

static_assert(offsetof(time_union, flags) == 0);
static_assert(offsetof(time_union, week_days) == 1);
static_assert(offsetof(time_union, start_hour) == 2);
static_assert(offsetof(time_union, start_minute) == 3);
static_assert(offsetof(time_union, end_hour) == 4);
static_assert(offsetof(time_union, end_minute) == 5);
static_assert(offsetof(time_union, groups) == 8);
static_assert(sizeof(time_union) == 40);

namespace {

using cgi::response::append;
using cgi::rules::form_decimal;
using cgi::rules::read_decimal;

// Bits of time_union.flags, one per "timer_enable" mode that has one.
constexpr uint8_t kOwnSchedule = 1u << 0;
constexpr uint8_t kTimeGroups = 1u << 1;
constexpr uint8_t kModeThree = 1u << 2;

enum TimerMode : int64_t { kNoSchedule = 0, kWeekly = 1, kGroups = 2, kModeThreeOnly = 3 };

// The form numbers days 1 (Monday) to 7 (Sunday); week_days keeps Sunday in
// bit 0 and Monday to Saturday in bits 1 to 6.
constexpr int64_t kFirstDay = 1;
constexpr int64_t kLastDay = 7;
constexpr uint8_t kDayBit[kLastDay + 1] = {0,       1u << 1, 1u << 2, 1u << 3,
                                           1u << 4, 1u << 5, 1u << 6, 1u << 0};
constexpr uint8_t kEveryDay = 0x7F;
// The day text lists Sunday first, then Monday to Saturday.
constexpr int64_t kPrintedDayOrder[] = {7, 1, 2, 3, 4, 5, 6};

// At most seven day tokens, each cut to nine characters in its slot.
constexpr size_t kDaySlots = 7;
constexpr size_t kDaySlotSize = 10;
using DaySlots = std::array<std::array<char, kDaySlotSize>, kDaySlots>;
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr uint8_t kHoursPerDay = 24;
constexpr uint8_t kMinutesPerHour = 60;

// Time groups: at most 255 numbered keys 'time000' to 'time254'.
constexpr int64_t kMaxGroupCount = 255;
constexpr int64_t kMaxGroupId = 255;
constexpr size_t kGroupKeySize = 12;

void split_days(std::string_view text, DaySlots &slots) {
    size_t at = 0;
    for (auto &slot : slots) {
        at = text.find_first_not_of(kWhiteSpace, at);
        if (at == std::string_view::npos) {
            return;
        }
        size_t end = text.find_first_of(kWhiteSpace, at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        size_t kept = end - at < kDaySlotSize - 1 ? end - at : kDaySlotSize - 1;
        std::memcpy(slot.data(), text.data() + at, kept);
        at = end;
    }
}

// Sets a bit of week_days for each day of the comma-separated text.
// Returns CGI_ERR_NONE, or CGI_ERR_DATA at the first day outside 1 to 7
// (the days before it stay set). Every slot is reported before it is
// examined, so the empty slot that ends a short list shows too.
int read_days(const char *text, uint8_t *week_days) {
    DaySlots slots{};
    split_days(text, slots);
    for (size_t i = 0; i < kDaySlots; ++i) {
        std::fprintf(stderr, "567:week_day[%d]=%s\n", static_cast<int>(i), slots[i].data());
        if (slots[i][0] == '\0') {
            break;
        }
        int64_t day = read_decimal(slots[i].data());
        if (day < kFirstDay || day > kLastDay) {
            return CGI_ERR_DATA;
        }
        *week_days |= kDayBit[day];
    }
    return CGI_ERR_NONE;
}

// Fills rec's own weekly schedule. Returns CGI_ERR_NONE,
// CGI_ERR_PARAMETER_NULL when an hour or minute is absent, what read_days
// returns for a bad day, or CGI_ERR_TIME when an hour or minute is out of
// range (after all four are stored).
int read_weekly(cgi_form *form, time_union *rec) {
    rec->flags |= kOwnSchedule;
    const char *days = get_form_value(form, "timer_day");
    const char *start_hour = get_form_value(form, "start_hour");
    const char *start_minute = get_form_value(form, "start_minute");
    const char *end_hour = get_form_value(form, "end_hour");
    const char *end_minute = get_form_value(form, "end_minute");
    if (start_hour == nullptr || end_hour == nullptr || start_minute == nullptr ||
        end_minute == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }

    if (days == nullptr) {
        rec->week_days |= kEveryDay;
    } else if (int result = read_days(days, &rec->week_days); result != 0) {
        return result;
    }

    // All four are stored before any is tested; only the low 8 bits remain.
    rec->start_hour = static_cast<uint8_t>(read_decimal(start_hour));
    rec->start_minute = static_cast<uint8_t>(read_decimal(start_minute));
    rec->end_hour = static_cast<uint8_t>(read_decimal(end_hour));
    rec->end_minute = static_cast<uint8_t>(read_decimal(end_minute));
    // The end may come before the start: such a schedule runs past midnight.
    if (rec->start_hour >= kHoursPerDay || rec->end_hour >= kHoursPerDay ||
        rec->start_minute >= kMinutesPerHour || rec->end_minute >= kMinutesPerHour) {
        return CGI_ERR_TIME;
    }
    return CGI_ERR_NONE;
}

void print_groups(char **cursor, const time_union *rec) {
    append(cursor, R"("timer_enable":"%d",)", static_cast<int>(kGroups));
    append(cursor, R"("%s":)", "time_group");
    append(cursor, "[");
    for (uint32_t id = 0; id < cgi::rules::kGroupIdCount; ++id) {
        if (cgi::rules::group_bitmap_test(id, &rec->groups) != 0) {
            cgi::response::open_brace(cursor);
            append(cursor, R"("gid":"%d",)", static_cast<int>(id));
            cgi::response::drop_trailing_comma(cursor);
            append(cursor, "},");
        }
    }
    cgi::response::drop_trailing_comma(cursor);
    append(cursor, "],");
}

int printed_mode(uint8_t flags) {
    if ((flags & kOwnSchedule) != 0) {
        return kWeekly;
    }
    return (flags & kModeThree) != 0 ? kModeThreeOnly : kNoSchedule;
}

void print_schedule(char **cursor, const time_union *rec) {
    append(cursor, R"("timer_enable":"%d",)", printed_mode(rec->flags));
    // "7 1 2 3 4 5 6" at the longest.
    char days[20] = {};
    size_t used = 0;
    for (int64_t day : kPrintedDayOrder) {
        if ((rec->week_days & kDayBit[day]) != 0) {
            if (used != 0) {
                days[used++] = ' ';
            }
            days[used++] = static_cast<char>('0' + day);
        }
    }
    append(cursor, R"("timer_day":"%s",)", days);
    append(cursor, R"("start_hour":"%d",)", rec->start_hour);
    append(cursor, R"("start_minute":"%d",)", rec->start_minute);
    append(cursor, R"("end_hour":"%d",)", rec->end_hour);
    append(cursor, R"("end_minute":"%d",)", rec->end_minute);
}

} // namespace

extern "C" {

CGI_API int cgi_get_gtime_cgi(int, cgi_form *form, char **, time_union *rec) {
    int64_t count = form_decimal(form, "nr", 0);
    if (count < 0 || count > kMaxGroupCount) {
        return CGI_ERR_PARAMETER_NULL;
    }
    for (int64_t i = 0; i < count; ++i) {
        char key[kGroupKeySize];
        std::snprintf(key, sizeof key, "time%03lld", static_cast<long long>(i));
        const char *value = get_form_value(form, key);
        if (value == nullptr) {
            return CGI_ERR_PARAMETER_NULL;
        }
        int64_t id = read_decimal(value);
        if (id < 0 || id > kMaxGroupId) {
            return CGI_ERR_TIME;
        }
        rec->flags |= kTimeGroups;
        cgi::rules::group_bitmap_set(static_cast<uint32_t>(id), &rec->groups);
    }
    return 0;
}

CGI_API int cgi_get_time_cgi(int zero, cgi_form *form, char **page, time_union *rec) {
    const char *mode = get_form_value(form, "timer_enable");
    if (mode == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }
    switch (read_decimal(mode)) {
    case kNoSchedule:
        rec->flags &= static_cast<uint8_t>(~kOwnSchedule);
        return 0;
    case kWeekly:
        return read_weekly(form, rec);
    case kGroups:
        return cgi_get_gtime_cgi(zero, form, page, rec);
    case kModeThreeOnly:
        rec->flags |= kModeThree;
        return 0;
    default:
        return CGI_ERR_DATA;
    }
}

// Time groups take precedence over the other modes when several bits are set.
CGI_API void cgi_print_time_union(char **cursor, const time_union *rec) {
    if ((rec->flags & kTimeGroups) != 0) {
        print_groups(cursor, rec);
    } else {
        print_schedule(cursor, rec);
    }
}

} // extern "C"
