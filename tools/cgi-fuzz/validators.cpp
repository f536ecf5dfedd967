// SPDX-License-Identifier: MIT
// Stand-ins for the module's validators: each passes the call on to the
// module and teaches which field the check judged, through the text, the
// address word or the number it was given. What each check accepts, at its
// edges and just past them, follows the module's rules for it.
#include "validators.h"

#include <iterator>

#include <cgiruntime/validate.h>

#include "hooks.h"
#include "module_calls.h"

namespace cgifuzz {
namespace {

#define LIST(name, ...) const char *const name[] = {__VA_ARGS__}
#define VALUES(pass, edge, past, refused)                                                          \
    JudgeValues {                                                                                  \
        pass, std::size(pass), edge, std::size(edge), past, std::size(past), refused               \
    }

LIST(kHostPass, "192.168.1.1", "10.0.0.1", "172.16.0.1", "8.8.8.8");
LIST(kHostEdge, "1.0.0.0", "223.255.255.255", "126.255.255.255", "128.0.0.0", "1.2.3.00",
     "01.2.3.4", "192.168.1.255", "192.168.1.0");
LIST(kHostPast, "0.1.2.3", "127.0.0.1", "224.0.0.1", "1.2.3.04", "1.2.3.4.", "1.2.3", "1.1.1.300",
     "1.2.3.256");
LIST(kQuadPass, "192.168.1.1", "10.0.0.1", "172.16.0.1");
LIST(kQuadEdge, "0.0.0.0", "255.255.255.255", "1.2.34.", "...", "127.0.0.1", "224.0.0.1");
LIST(kQuadPast, "256.1.1.1", "1.2.3.4/24", "1.2.3", "1.2.3.4.5", ".1.2.3.4", "1.2.3.2560");
LIST(kMaskPass, "255.255.255.0", "255.255.0.0", "255.0.0.0");
LIST(kMaskEdge, "128.0.0.0", "255.255.255.255", "255.255.255.254", "255.255.255.252");
LIST(kMaskPast, "0.0.0.0", "255.0.255.0", "1.0.0.0", "255.255.255.256");
LIST(kUsablePass, "192.168.1.1", "10.0.0.2", "172.16.1.1");
LIST(kUsableEdge, "1.0.0.0", "223.255.255.255", "192.168.1.254", "192.168.1.1");
LIST(kUsablePast, "192.168.1.0", "192.168.1.255", "127.0.0.1", "224.0.0.1", "0.1.2.3");
LIST(kNoSpaceEdge, "-", "a\tb");
LIST(kNoSpacePast, "a b", " ");
LIST(kPasswordEdge, "$!\\<", "a\tb");
LIST(kPasswordPast, "a b", "'", "\"");
LIST(kDigitsPass, "1", "0123", "65535");
LIST(kDigitsEdge, "0", "4294967295", "99999999999999999999");
LIST(kDigitsPast, "+1", "1.5", "-1", "1a");
LIST(kPortPass, "80", "8080", "443");
LIST(kPortEdge, "1", "65535");
LIST(kPortPast, "0", "65536", "-1", "4294967296");
LIST(kBooleanPass, "1", "true", "T");
LIST(kBooleanEdge, "t", "TRUE", "0", "false");
LIST(kBooleanPast, "2", "yes");
LIST(kMacPass, "00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e", "02:00:00:00:00:01");
LIST(kMacEdge, "FF:FF:FF:FF:FF:FF", "00:00:00:00:00:00", "01:00:5E:00:00:01");
LIST(kMacPast, "00:1A:2B:3C:4D:5", "00:1A:2B:3C:4D:5E:6F", "ZZ:1A:2B:3C:4D:5E", "001A2B3C4D5E");
LIST(kNumberPass, "1", "10", "100");
LIST(kNumberEdge, "0", "-1", "2147483647", "-2147483648");
LIST(kNumberPast, "2147483648", "abc", "-0", "0x10");

const JudgeValues kValues[kJudgeCount] = {
    VALUES(kHostPass, kHostEdge, kHostPast, nullptr),
    VALUES(kQuadPass, kQuadEdge, kQuadPast, nullptr),
    VALUES(kMaskPass, kMaskEdge, kMaskPast, nullptr),
    VALUES(kUsablePass, kUsableEdge, kUsablePast, nullptr),
    VALUES(kNoSpaceEdge, kNoSpaceEdge, kNoSpacePast, " "),
    VALUES(kPasswordEdge, kPasswordEdge, kPasswordPast, " \"'"),
    VALUES(kDigitsPass, kDigitsEdge, kDigitsPast, nullptr),
    VALUES(kPortPass, kPortEdge, kPortPast, nullptr),
    VALUES(kBooleanPass, kBooleanEdge, kBooleanPast, nullptr),
    VALUES(kMacPass, kMacEdge, kMacPast, nullptr),
    VALUES(kNumberPass, kNumberEdge, kNumberPast, nullptr),
};

// From the check that decides most to the one that decides least.
constexpr Judge kStrictFirst[] = {kNetmask, kHostAddress, kUsableWord, kMac,      kPort,   kDigits,
                                  kBoolean, kDottedQuad,  kNumber,     kPassword, kNoSpace};
static_assert(std::size(kStrictFirst) == kJudgeCount);

} // namespace

const JudgeValues &values_of(Judge judge) {
    return kValues[__builtin_ctz(judge)];
}

Judge strictest(uint32_t judges) {
    for (Judge judge : kStrictFirst) {
        if ((judges & judge) != 0) {
            return judge;
        }
    }
    return kNumber;
}

} // namespace cgifuzz

using namespace cgifuzz;

extern "C" {

// A check of a text: learned, then done by the module. A value that passes
// a check of its form steers the handler; one that passes a check of a few
// bytes may still carry anything else.
#define TEXT_CHECK(name, judge, accepted)                                                          \
    int name(const char *text) {                                                                   \
        MODULE(name);                                                                              \
        int result = real(text);                                                                   \
        if (g_in_handler) {                                                                        \
            learn_judge(text, judge);                                                              \
            if (result == (accepted) && values_of(judge).refused == nullptr) {                     \
                mark_steering(field_of_text(text));                                                \
            }                                                                                      \
        }                                                                                          \
        return result;                                                                             \
    }
TEXT_CHECK(cgi_IsIpStr, kHostAddress, 1)
TEXT_CHECK(cgi_IsMaskStr, kNetmask, 1)
TEXT_CHECK(check_str_is_ip, kDottedQuad, 0)
TEXT_CHECK(cgi_NameCheck, kNoSpace, 1)
TEXT_CHECK(cgi_PassCheck, kPassword, 1)
TEXT_CHECK(cgi_IsDigitStr, kDigits, 1)
TEXT_CHECK(cgi_str2bool, kBoolean, 1)

const char *parse_ipad(uint32_t *addr, int32_t *prefix, const char *text) {
    MODULE(parse_ipad);
    const char *error = real(addr, prefix, text);
    if (g_in_handler) {
        learn_judge(text, kDottedQuad);
        if (error == nullptr && addr != nullptr) {
            note_word(field_of_text(text), *addr);
        }
    }
    return error;
}

int cgi_MaskCheck(uint32_t mask) {
    MODULE(cgi_MaskCheck);
    if (g_in_handler) {
        learn_judge_of_word(mask, kNetmask);
    }
    return real(mask);
}

int cgi_IpMaskCheck(uint32_t ip, uint32_t mask) {
    MODULE(cgi_IpMaskCheck);
    if (g_in_handler) {
        learn_judge_of_word(ip, kUsableWord);
        learn_judge_of_word(mask, kNetmask);
    }
    return real(ip, mask);
}

int cgi_ip_is_usable(uint32_t addr) {
    MODULE(cgi_ip_is_usable);
    if (g_in_handler) {
        learn_judge_of_word(addr, kUsableWord);
    }
    return real(addr);
}

int CheckPortRange(uint32_t port) {
    MODULE(CheckPortRange);
    if (g_in_handler) {
        learn_judge_of_number(port, kPort);
        learn_judge_of_number(static_cast<int32_t>(port), kPort);
    }
    return real(port);
}

int parse_mac(const char *text, uint8_t *mac) {
    MODULE(parse_mac);
    if (g_in_handler) {
        learn_judge(text, kMac);
    }
    return real(text, mac);
}

char *mactomac(const char *text) {
    MODULE(mactomac);
    if (g_in_handler) {
        learn_judge(text, kMac);
    }
    return real(text);
}

} // extern "C"
