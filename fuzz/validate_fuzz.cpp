// SPDX-License-Identifier: MIT
// The address, MAC and scalar helpers on one text: the input with a NUL
// after it, in a heap block of exactly that size.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cgiruntime/validate.h>

#include "host.h"

namespace {

using cgifuzz::expect;

void check_address(const char *text) {
    uint32_t addr = 0;
    int32_t prefix = 0;
    if (parse_ipad(&addr, &prefix, text) == nullptr) {
        // What print_ipad writes, parse_ipad reads back as the same word.
        uint32_t again = 0;
        expect(parse_ipad(&again, &prefix, print_ipad(addr)) == nullptr && again == addr,
               "print_ipad's text does not parse back to its word");
    }
    cgi_IsIpStr(text);
    cgi_IsMaskStr(text);
    check_str_is_ip(text);
}

void check_mac(const char *text) {
    uint8_t mac[6];
    parse_mac(text, mac);
    char printed[18];
    MacToStr(printed, mac);
    uint8_t again[6];
    parse_mac(printed, again);
    expect(std::memcmp(mac, again, sizeof mac) == 0, "MacToStr's text does not parse back");
    expect(std::strlen(mactomac(text)) <= 24, "mactomac gave more than 24 characters");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cgifuzz::Text text(data, size);
    check_address(text.get());
    check_mac(text.get());
    cgi_NameCheck(text.get());
    cgi_PassCheck(text.get());
    cgi_IsDigitStr(text.get());
    cgi_str2bool(text.get());
    size_t before = std::strlen(text.get());
    del_r_n_str(text.get());
    expect(std::strlen(text.get()) <= before, "del_r_n_str grew the text");
    return 0;
}
