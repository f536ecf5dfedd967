// SPDX-License-Identifier: MIT
// A rule's charge limit: two parsers that fill a charge_info from the form
// (each with its own keys and rules), and a printer that writes it as JSON
// members and as a short summary text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <cgiruntime/host.h>
#include <cgiruntime/response.h>
#include <cgiruntime/rules.h>

#include "response/append.h"
#include "response/replies.h"
#include "rules/form_fields.h"

static_assert(offsetof(charge_info, mode) == 0);
static_assert(offsetof(charge_info, second) == 4);
static_assert(offsetof(charge_info, minute) == 8);
static_assert(offsetof(charge_info, hour) == 12);
static_assert(offsetof(charge_info, day) == 16);
static_assert(offsetof(charge_info, month) == 20);
static_assert(offsetof(charge_info, year) == 24);
static_assert(offsetof(charge_info, total_min) == 4);
static_assert(offsetof(charge_info, used_min) == 8);
static_assert(offsetof(charge_info, total_flow) == 4);
static_assert(offsetof(charge_info, remain_flow) == 8);
static_assert(offsetof(charge_info, reserved) == 28);
static_assert(sizeof(charge_info) == 48);

namespace {

using cgi::response::append;
using cgi::rules::form_int32;
using cgi::rules::read_int32;

enum ChargeMode : uint8_t { kNone = 0, kUntilDay = 1, kMinutes = 2, kTraffic = 3 };

// What the parser returns for a missing value, after its own reply.
constexpr int kParameterMissing = CGI_ERR_ENTRY_NON_EXIST;

// A mode-1 limit runs to the last second of its day.
constexpr int32_t kDayEndHour = 23;
constexpr int32_t kDayEndMinute = 59;
constexpr int32_t kDayEndSecond = 59;

// The record counts traffic in MiB; the JSON gives bytes.
constexpr int64_t kTrafficUnit = 1 << 20;

// The longest summary: a three-digit mode and a date of three negative
// 32-bit numbers, each with its separator, and the terminator.
constexpr size_t kSummarySize = 41;

// What the console line names when a mode's value is missing, by mode.
constexpr int kMissingValueLine[] = {0, 254, 267, 273};
constexpr char kParserName[] = "cgi_get_charge_cgi";
constexpr char kNoNeedPage[] = "noneed.htm";

// The member name of each mode's nested object in the JSON.
constexpr const char *kModeMember[] = {nullptr, "month", "hour", "flow"};

void set_day_end(charge_info *rec, int32_t year, int32_t month, int32_t day) {
    rec->year = year;
    rec->month = month;
    rec->day = day;
    rec->hour = kDayEndHour;
    rec->minute = kDayEndMinute;
    rec->second = kDayEndSecond;
}

// The client gets the parameter error reply now; the handler has nothing
// more to send.
int missing_value(char **page, uint8_t mode) {
    cgi::response::send_parameter_error();
    if (page != nullptr) {
        *page = const_cast<char *>(kNoNeedPage);
    }
    console_printf("%s:line number %d \n", kParserName, kMissingValueLine[mode]);
    return kParameterMissing;
}

uint64_t traffic_bytes(int32_t units) {
    return static_cast<uint64_t>(static_cast<int64_t>(units) * kTrafficUnit);
}

// The nested object of a mode: "name":{members}, with its last comma taken
// back before the closing brace.
template <typename Members> void print_nested(char **cursor, uint8_t mode, Members members) {
    append(cursor, R"("%s":)", kModeMember[mode]);
    cgi::response::open_brace(cursor);
    members();
    cgi::response::drop_trailing_comma(cursor);
    append(cursor, "},");
}

} // namespace

extern "C" CGI_API int cgi_change_charge_cgi(int, cgi_form *form, char **, charge_info *rec) {
    std::memset(rec, 0, sizeof *rec);
    int32_t mode = form_int32(form, "mode", 0);
    rec->mode = static_cast<uint8_t>(mode);
    // The whole number chooses: '257' stores mode 1 but fills nothing.
    switch (mode) {
    case kUntilDay: {
        int32_t year = form_int32(form, "year", 0);
        int32_t month = form_int32(form, "month", 0);
        int32_t day = form_int32(form, "day", 0);
        set_day_end(rec, year, month, day);
        break;
    }
    case kMinutes:
        rec->total_min = static_cast<uint32_t>(form_int32(form, "hour", 0)) * 60u;
        break;
    case kTraffic:
        rec->total_flow = form_int32(form, "flow", 0);
        break;
    default:
        break;
    }
    return 0;
}

extern "C" CGI_API int cgi_get_charge_cgi(int, cgi_form *form, char **page, charge_info *rec) {
    const char *mode_text = get_form_value(form, "charge_mode");
    const char *year = get_form_value(form, "charge_year");
    const char *month = get_form_value(form, "charge_month");
    const char *day = get_form_value(form, "charge_day");
    const char *hours = get_form_value(form, "charge_hour");
    const char *minutes = get_form_value(form, "charge_min");
    const char *flow = get_form_value(form, "charge_flow");

    // The stored byte chooses: '257' is mode 1.
    rec->mode = static_cast<uint8_t>(mode_text != nullptr ? read_int32(mode_text) : 0);
    switch (rec->mode) {
    case kUntilDay:
        if (year == nullptr || month == nullptr || day == nullptr) {
            return missing_value(page, rec->mode);
        }
        set_day_end(rec, read_int32(year), read_int32(month), read_int32(day));
        return 0;
    case kMinutes:
        if (hours == nullptr || minutes == nullptr) {
            return missing_value(page, rec->mode);
        }
        rec->total_min = static_cast<uint32_t>(read_int32(hours)) * 60u +
                         static_cast<uint32_t>(read_int32(minutes));
        rec->used_min = 0;
        return 0;
    case kTraffic:
        if (flow == nullptr) {
            return missing_value(page, rec->mode);
        }
        rec->remain_flow = read_int32(flow);
        rec->total_flow = rec->remain_flow;
        return 0;
    default:
        return 0;
    }
}

extern "C" CGI_API void cgi_print_charge_cgi(const charge_info *rec, char **cursor, char *summary) {
    append(cursor, R"("charge_mode":"%d",)", rec->mode);
    int used = std::snprintf(summary, kSummarySize, "%d,", rec->mode);
    char *piece = summary + used;
    size_t piece_room = kSummarySize - static_cast<size_t>(used);

    switch (rec->mode) {
    case kUntilDay:
        print_nested(cursor, rec->mode, [&] {
            append(cursor, R"("year":"%d",)", rec->year);
            append(cursor, R"("month":"%d",)", rec->month);
            append(cursor, R"("day":"%d",)", rec->day);
        });
        std::snprintf(piece, piece_room, "%d-%d-%d,", rec->year, rec->month, rec->day);
        break;
    case kNone:
        std::snprintf(piece, piece_room, ",");
        break;
    case kMinutes:
        print_nested(cursor, rec->mode, [&] {
            append(cursor, R"("total_min":"%u",)", rec->total_min);
            append(cursor, R"("used_min":"%u",)", rec->used_min);
        });
        std::snprintf(piece, piece_room, "%u-%u,", rec->total_min, rec->used_min);
        break;
    case kTraffic:
        print_nested(cursor, rec->mode, [&] {
            append(cursor, R"("total_flow":"%llu",)",
                   static_cast<unsigned long long>(traffic_bytes(rec->total_flow)));
            append(cursor, R"("remain_flow":"%llu",)",
                   static_cast<unsigned long long>(traffic_bytes(rec->remain_flow)));
        });
        std::snprintf(piece, piece_room, "%u-%u,", static_cast<uint32_t>(rec->total_flow),
                      static_cast<uint32_t>(rec->remain_flow));
        break;
    default:
        break;
    }
}
