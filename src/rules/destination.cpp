// SPDX-License-Identifier: MIT
// The remote side of a rule: all hosts, an address with a mask, a range, a
// domain name or a domain group, read from the form into a dst_ip and
// printed back as JSON members.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <cgiruntime/response.h>
#include <cgiruntime/rules.h>
#include <cgiruntime/validate.h>

#include "response/append.h"
#include "response/json_text.h"
#include "rules/hosts.h"

static_assert(offsetof(dst_ip, kind) == 0);
static_assert(offsetof(dst_ip, host_ip) == 4);
static_assert(offsetof(dst_ip, host_mask) == 8);
static_assert(offsetof(dst_ip, aux) == 12);
static_assert(offsetof(dst_ip, name) == 16);
static_assert(sizeof(dst_ip::name) == 32);
static_assert(sizeof(dst_ip) == 48);

namespace {

using cgi::response::append;
using cgi::response::json_text;
using cgi::response::json_text_size;

using namespace cgi::rules;

enum DstKind : uint8_t {
    kDomainName = 3,
    kDomainGroup = 4,
    kAddressGroup = 5,
};

// The flags that carry a name: the flag, the key the name comes from and
// the kind it makes. Printing goes back the same way.
struct NamedKind {
    std::string_view flag;
    const char *key;
    uint8_t kind;
};
constexpr NamedKind kNamedKinds[] = {
    {"dns", "dns_txt", kDomainName},
    {"dns_group", "grp_name", kDomainGroup},
};

// An address group is filled outside this module: the flag leaves the
// record alone.
constexpr std::string_view kAddressGroupFlag = "ip_group";

const NamedKind *named_kind_by_flag(std::string_view flag) {
    for (const NamedKind &named : kNamedKinds) {
        if (named.flag == flag) {
            return &named;
        }
    }
    return nullptr;
}

const NamedKind *named_kind(uint8_t kind) {
    for (const NamedKind &named : kNamedKinds) {
        if (named.kind == kind) {
            return &named;
        }
    }
    return nullptr;
}

// A longer name is cut to what the field holds, without error.
void store_name(const char *text, dst_ip *rec) {
    size_t length = strnlen(text, sizeof rec->name - 1);
    std::memcpy(rec->name, text, length);
    rec->name[length] = '\0';
}

// Fills rec with the address pair of the kind flag names. Returns
// CGI_ERR_NONE, or CGI_ERR_IP when either address is missing or malformed
// (rec is then unchanged). A range's two ends are taken as given, not
// compared.
int read_addresses(cgi_form *form, std::string_view flag, dst_ip *rec) {
    uint32_t first = 0;
    uint32_t second = 0;
    if (!read_address_pair(form, "wan_host_ip", "wan_host_mask", &first, &second)) {
        return CGI_ERR_IP;
    }
    rec->kind = names_mask(flag) ? kAddressAndMask : kAddressRange;
    rec->host_ip = first;
    rec->host_mask = second;
    return CGI_ERR_NONE;
}

// The "wan_host_flag" of a record that holds addresses; a kind without one
// of its own shows as all hosts.
const char *dst_ip_flag_name(uint8_t kind, uint32_t host_ip, uint32_t host_mask) {
    const char *name = host_flag_name(kind, host_ip, host_mask);
    return name != nullptr ? name : kAllHosts.data();
}

} // namespace

extern "C" CGI_API int cgi_get_dst_ip_cgi(int, cgi_form *form, char **, dst_ip *rec) {
    const char *flag_text = get_form_value(form, "wan_host_flag");
    if (flag_text == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }
    std::string_view flag = flag_text;
    if (const NamedKind *named = named_kind_by_flag(flag); named != nullptr) {
        const char *name = get_form_value(form, named->key);
        if (name == nullptr) {
            return CGI_ERR_PARAMETER_NULL;
        }
        store_name(name, rec);
        rec->kind = named->kind;
        return 0;
    }
    if (flag == kAddressGroupFlag) {
        return 0;
    }
    if (flag == kAllHosts) {
        rec->kind = kAddressRange;
        rec->host_ip = 0;
        rec->host_mask = kAllOnes;
        return 0;
    }
    return read_addresses(form, flag, rec);
}

extern "C" CGI_API void cgi_print_dst_ip(char **cursor, const dst_ip *rec) {
    if (rec->kind == kAddressGroup) {
        return;
    }
    if (const NamedKind *named = named_kind(rec->kind); named != nullptr) {
        append(cursor, R"("wan_host_flag":"%s",)", named->flag.data());
        // The handler's record may lack a terminator; the field's end is the
        // name's end.
        char name[json_text_size(sizeof rec->name)];
        json_text({rec->name, strnlen(rec->name, sizeof rec->name)}, name);
        append(cursor, R"("%s":"%s",)", named->key, name);
        return;
    }
    append(cursor, R"("wan_host_flag":"%s",)",
           dst_ip_flag_name(rec->kind, rec->host_ip, rec->host_mask));
    append(cursor, R"("wan_host_ip":"%s",)", print_ipad(rec->host_ip));
    append(cursor, R"("wan_host_mask":"%s",)", print_ipad(rec->host_mask));
}
