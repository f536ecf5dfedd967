// SPDX-License-Identifier: MIT
// What the source and destination sides of a rule share: the two host
// kinds, the flags that name them, and reading an address.
#pragma once

#include <cstdint>
#include <string_view>

#include <cgiruntime/form.h>
#include <cgiruntime/validate.h>

namespace cgi::rules {

inline constexpr uint8_t kAddressAndMask = 1;
inline constexpr uint8_t kAddressRange = 2;
inline constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
inline constexpr std::string_view kAllHosts = "all";

// "host" and "sub_host" name an address with a mask; any other flag a range.
inline bool names_mask(std::string_view flag) {
    return flag == "host" || flag == "sub_host";
}

// parse_ipad's verdict, an absent text counting as refused; *word is
// written only on success.
inline bool parse_address(const char *text, uint32_t *word) {
    int32_t prefix = 0;
    return text != nullptr && parse_ipad(word, &prefix, text) == nullptr;
}

// The address and the mask (or last address) of a host pair, read from the
// form by their keys, the address first; false when either is absent or
// refused.
inline bool read_address_pair(cgi_form *form, const char *ip_key, const char *mask_key,
                              uint32_t *ip, uint32_t *mask) {
    const char *ip_text = get_form_value(form, ip_key);
    const char *mask_text = get_form_value(form, mask_key);
    return parse_address(ip_text, ip) && parse_address(mask_text, mask);
}

// The flag that shows a host pair: "all" or "ip_host" for a range, "host"
// or "sub_host" for an address with a mask, null for any other kind. Only 0
// and all ones are compared, which read the same in either byte order.
inline const char *host_flag_name(uint8_t kind, uint32_t host_ip, uint32_t host_mask) {
    if (kind == kAddressRange) {
        return host_ip == 0 && host_mask == kAllOnes ? "all" : "ip_host";
    }
    if (kind == kAddressAndMask) {
        return host_mask == kAllOnes ? "host" : "sub_host";
    }
    return nullptr;
}

} // namespace cgi::rules
