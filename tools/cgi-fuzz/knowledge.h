// SPDX-License-Identifier: MIT
// What the fuzzer learns about each field the handler reads, so that the
// mutator can give it values that get past the handler's checks: which of
// the module's validators judge it, which constants and sscanf formats its
// value meets, and which numbers its number is compared with. A check is
// tied to the field through the value it is given: a pointer into a value
// handed out in this request, a copy of one, or a number read from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cgifuzz {

// The module's checks, each a bit of Field::judges.
enum Judge : uint32_t {
    kHostAddress = 1u << 0, // cgi_IsIpStr
    kDottedQuad = 1u << 1,  // check_str_is_ip, parse_ipad, get_form_ipaddr
    kNetmask = 1u << 2,     // cgi_IsMaskStr, cgi_MaskCheck
    kUsableWord = 1u << 3,  // cgi_ip_is_usable, cgi_IpMaskCheck
    kNoSpace = 1u << 4,     // cgi_NameCheck
    kPassword = 1u << 5,    // cgi_PassCheck
    kDigits = 1u << 6,      // cgi_IsDigitStr
    kPort = 1u << 7,        // CheckPortRange
    kBoolean = 1u << 8,     // cgi_str2bool, get_form_bool
    kMac = 1u << 9,         // parse_mac, mactomac
    kNumber = 1u << 10,     // get_form_long
};
inline constexpr int kJudgeCount = 11;

struct Field {
    std::string name;
    uint32_t judges = 0;
    std::vector<std::string> constants; // compared with its value
    std::vector<std::string> formats;   // sscanf formats its value was read with
    std::vector<int64_t> bounds;        // compared with its number
};

// The field learned under name, or null.
const Field *field_named(std::string_view name);

// The name of the field whose value handed out in this request text points
// into, equals or (for 3 bytes or more) is part of; null when none.
const char *field_of_text(const char *text);

// A check of the module saw text (or a word or number read from a field).
void learn_judge(const char *text, Judge judge);
void learn_judge_of_word(uint32_t word, Judge judge);
void learn_judge_of_number(int64_t number, Judge judge);
void learn_judge_of_field(const char *name, Judge judge);
void learn_constant(const char *name, std::string_view constant);
void learn_format(const char *text, const char *format);
// An integer comparison in the handler: value against a constant.
void learn_bound(int64_t value, int64_t constant);
void learn_bound_of_field(const char *name, int64_t constant);

// What a field gave in this request: the number read from its value (as
// atoi or get_form_long read it) and the address word parsed from it.
void note_number(const char *name, int64_t number);
void note_word(const char *name, uint32_t word);
// At each request's end.
void forget_request_values();

} // namespace cgifuzz
