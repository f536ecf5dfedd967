// SPDX-License-Identifier: MIT
// Dotted-quad texts to address words and back, and the address and mask checks.
// An address word holds the four numbers in memory order, first number first.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <cgiruntime/validate.h>

namespace {

constexpr char kBadCharacter[] = "all chars must be digits (0-9) or dots (.)";
constexpr char kBadDotCount[] = "string must contain 3 dots (.)";
constexpr char kBadNumber[] = "each number must be less than 255";

// Any value from here up is out of range; longer runs stay here, so a run of
// digits of any length can never wrap round into range.
constexpr uint32_t kSaturated = 256;

// Prefix length of the classful scheme, by the first number.
struct AddressClass {
    uint32_t below;
    int32_t prefix;
};
constexpr AddressClass kClasses[] = {{128, 8}, {192, 16}, {kSaturated, 24}};

constexpr size_t kPrintLimit = 16;
char print_buffer[20];

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of the digits at p, stopping at the first non-digit; 0 for none.
uint32_t number_at(const char *p) {
    uint32_t value = 0;
    for (; is_digit(*p); ++p) {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value >= kSaturated) {
            value = kSaturated;
        }
    }
    return value;
}

// Number of dots, or -1 when the text holds anything but digits and dots.
int count_dots(const char *text) {
    int dots = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '.') {
            ++dots;
        } else if (!is_digit(*p)) {
            return -1;
        }
    }
    return dots;
}

// The numbers of the first four dot-separated fields; an empty field is 0.
std::array<uint32_t, 4> field_values(const char *text) {
    std::array<uint32_t, 4> values{};
    const char *field = text;
    for (uint32_t &value : values) {
        value = number_at(field);
        const char *dot = std::strchr(field, '.');
        if (dot == nullptr) {
            break;
        }
        field = dot + 1;
    }
    return values;
}

bool all_below(const std::array<uint32_t, 4> &values, uint32_t limit) {
    for (uint32_t value : values) {
        if (value >= limit) {
            return false;
        }
    }
    return true;
}

int32_t classful_prefix(uint32_t first) {
    for (const AddressClass &c : kClasses) {
        if (first < c.below) {
            return c.prefix;
        }
    }
    return kClasses[std::size(kClasses) - 1].prefix;
}

uint32_t word_of(const std::array<uint32_t, 4> &numbers) {
    uint8_t bytes[4];
    for (size_t k = 0; k < 4; ++k) {
        bytes[k] = static_cast<uint8_t>(numbers[k]);
    }
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Shape shared by the host-address and mask checks: 3 dots, 7 to 15
// characters, every dot followed by a number of 0 to 255. For an address a
// number after a dot must also be written without a leading zero.
bool well_formed_quad(const char *text, bool refuse_leading_zero) {
    size_t length = 0;
    int dots = 0;
    for (const char *p = text; *p != '\0'; ++p, ++length) {
        if (*p != '.') {
            if (!is_digit(*p)) {
                return false;
            }
            continue;
        }
        if (!is_digit(p[1])) {
            return false;
        }
        uint32_t value = number_at(p + 1);
        if (value > 255) {
            return false;
        }
        if (refuse_leading_zero) {
            char plain[4];
            int n = std::snprintf(plain, sizeof plain, "%u", value);
            // Only as many characters as the plain form has: '00' passes for 0.
            if (std::strncmp(plain, p + 1, static_cast<size_t>(n)) != 0) {
                return false;
            }
        }
        ++dots;
    }
    return dots == 3 && length >= 7 && length <= 15;
}

} // namespace

extern "C" {

CGI_API const char *parse_ipad(uint32_t *addr, int32_t *prefix, const char *text) {
    int dots = count_dots(text);
    if (dots < 0) {
        return kBadCharacter;
    }
    if (dots != 3) {
        return kBadDotCount;
    }
    std::array<uint32_t, 4> numbers = field_values(text);
    // 255 itself is accepted, whatever the message says.
    if (!all_below(numbers, kSaturated)) {
        return kBadNumber;
    }
    *prefix = classful_prefix(numbers[0]);
    *addr = word_of(numbers);
    return nullptr;
}

CGI_API char *print_ipad(uint32_t addr) {
    uint8_t bytes[4];
    std::memcpy(bytes, &addr, sizeof bytes);
    std::memset(print_buffer, 0, sizeof print_buffer);
    std::snprintf(print_buffer, kPrintLimit, "%u.%u.%u.%u", unsigned{bytes[0]}, unsigned{bytes[1]},
                  unsigned{bytes[2]}, unsigned{bytes[3]});
    return print_buffer;
}

CGI_API int cgi_ip_is_usable(uint32_t addr) {
    uint32_t h = ntohl(addr);
    return h >= 0x01000000u && h < 0xE0000000u && (h >> 24) != 127 ? 1 : 0;
}

CGI_API int cgi_MaskCheck(uint32_t mask) {
    uint32_t h = ntohl(mask);
    // All ones exactly when h is a run of one-bits from the top and h is not 0.
    uint32_t t = (((h - 1) ^ h) >> 1) ^ h;
    return t == 0xFFFFFFFFu ? 1 : 0;
}

CGI_API int cgi_IpMaskCheck(uint32_t ip, uint32_t mask) {
    uint32_t host = ip & ~mask;
    if (host == 0 || (host | mask) == 0xFFFFFFFFu) {
        return 0;
    }
    return 1;
}

CGI_API int cgi_IsIpStr(const char *text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    // The first number is judged by value only; a leading zero passes there.
    uint32_t first = number_at(text);
    if (first < 1 || first > 223 || first == 127) {
        return 0;
    }
    return well_formed_quad(text, true) ? 1 : 0;
}

CGI_API int cgi_IsMaskStr(const char *text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    uint32_t first = number_at(text);
    if (first < 1 || first > 255 || !well_formed_quad(text, false)) {
        return 0;
    }
    uint32_t mask = 0;
    int32_t prefix = 0;
    if (parse_ipad(&mask, &prefix, text) != nullptr) {
        return 0;
    }
    return cgi_MaskCheck(mask);
}

CGI_API int check_str_is_ip(const char *text) {
    if (text == nullptr) {
        return 1;
    }
    size_t length = strnlen(text, 16);
    if (length < 7 || length > 15 || text[0] == '.') {
        return 1;
    }
    if (count_dots(text) != 3) {
        return 1;
    }
    return all_below(field_values(text), kSaturated) ? 0 : 1;
}

} // extern "C"
