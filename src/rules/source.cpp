// SPDX-License-Identifier: MIT
// The local side of a rule: hosts (all, an address with a mask, or a range)
// or a set of user groups, read from the form into an ip_union and printed
// back as JSON members.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <cgiruntime/response.h>
#include <cgiruntime/rules.h>
#include <cgiruntime/validate.h>

#include "response/append.h"
#include "rules/form_fields.h"
#include "rules/group_bitmap.h"
#include "rules/hosts.h"

static_assert(offsetof(ip_union, flags) == 0);
static_assert(offsetof(ip_union, groups) == 4);
static_assert(offsetof(ip_union, host_kind) == 36);
static_assert(offsetof(ip_union, host_ip) == 40);
static_assert(offsetof(ip_union, host_mask) == 44);
static_assert(sizeof(ip_union) == 48);

namespace {

using cgi::response::append;

// Bits of ip_union.flags.
constexpr uint8_t kHosts = 1u << 0;
constexpr uint8_t kUserGroups = 1u << 1;

constexpr int32_t kUserTypeHosts = 1;
constexpr int32_t kUserTypeGroups = 2;

using namespace cgi::rules;

// All 256 ids with their commas take 914 characters.
constexpr size_t kGroupListSize = 2048;

// Sets the hosts bit and fills rec's hosts from "lan_host_flag" and the
// address pair. Returns CGI_ERR_NONE, or CGI_ERR_IP when an address is
// missing or malformed or a range ends before it starts.
int read_hosts(cgi_form *form, ip_union *rec) {
    const char *flag_text = get_form_value(form, "lan_host_flag");
    std::string_view flag = flag_text != nullptr ? flag_text : kAllHosts;
    rec->flags |= kHosts;
    if (flag == kAllHosts) {
        rec->host_kind = kAddressRange;
        rec->host_ip = 0;
        rec->host_mask = kAllOnes;
        return CGI_ERR_NONE;
    }

    uint32_t first = 0;
    uint32_t second = 0;
    if (!read_address_pair(form, "lan_host_ip", "lan_host_mask", &first, &second)) {
        return CGI_ERR_IP;
    }
    uint8_t kind = kAddressAndMask;
    if (!names_mask(flag)) {
        if (ntohl(second) < ntohl(first)) {
            return CGI_ERR_IP;
        }
        kind = kAddressRange;
    }
    rec->host_kind = kind;
    rec->host_ip = first;
    rec->host_mask = second;
    return CGI_ERR_NONE;
}

// Sets a bit of rec's groups for each id of "ugid". Returns CGI_ERR_NONE,
// or CGI_ERR_PARAMETER_NULL when "ugid" is absent. Ids each followed by a
// comma; text after a number up to the next comma is skipped, an item
// without a number ends the list, ids past 0 to 255 are left out.
int read_groups(cgi_form *form, ip_union *rec) {
    const char *list = get_form_value(form, "ugid");
    if (list == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }
    for (const char *at = list; at != nullptr;) {
        const char *end = nullptr;
        int64_t id = cgi::rules::read_decimal(at, &end);
        if (end == at) {
            break;
        }
        if (id >= 0 && id < int64_t{cgi::rules::kGroupIdCount}) {
            cgi::rules::group_bitmap_set(static_cast<uint32_t>(id), &rec->groups);
            rec->flags |= kUserGroups;
        }
        at = std::strchr(end, ',');
        if (at != nullptr) {
            ++at;
        }
    }
    return CGI_ERR_NONE;
}

void print_all_hosts(char **cursor) {
    append(cursor, R"("lan_host_flag":"%s",)", kAllHosts.data());
    append(cursor, R"("user_type":"%d",)", kUserTypeHosts);
}

// "lan_host_flag" goes out empty first, then again with the kind's name:
// clients take the last of repeated members.
void print_hosts(char **cursor, const ip_union *rec) {
    append(cursor, R"("user_type":"%d",)", kUserTypeHosts);
    append(cursor, R"("lan_host_flag":"%s",)", "");
    if (const char *name = host_flag_name(rec->host_kind, rec->host_ip, rec->host_mask);
        name != nullptr) {
        append(cursor, R"("lan_host_flag":"%s",)", name);
    }
    append(cursor, R"("lan_host_ip":"%s",)", print_ipad(rec->host_ip));
    append(cursor, R"("lan_host_mask":"%s",)", print_ipad(rec->host_mask));
}

void print_groups(char **cursor, const ip_union *rec) {
    append(cursor, R"("user_type":"%d",)", kUserTypeGroups);
    char list[kGroupListSize] = {};
    size_t used = 0;
    for (uint32_t id = 0; id < cgi::rules::kGroupIdCount; ++id) {
        if (cgi::rules::group_bitmap_test(id, &rec->groups) != 0) {
            used += static_cast<size_t>(
                std::snprintf(list + used, sizeof list - used, "%u,", static_cast<unsigned>(id)));
        }
    }
    append(cursor, R"("ugid":"%s",)", list);
}

} // namespace

extern "C" CGI_API int cgi_get_src_ip_cgi(int, cgi_form *form, char **, ip_union *rec) {
    const char *user_type = get_form_value(form, "user_type");
    if (user_type == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }
    if (cgi::rules::read_decimal(user_type) == kUserTypeHosts) {
        return read_hosts(form, rec);
    }
    return read_groups(form, rec);
}

// Hosts win over user groups when both bits are set; neither means all hosts.
extern "C" CGI_API void cgi_print_ip_union(char **cursor, const ip_union *rec) {
    if ((rec->flags & kHosts) != 0) {
        print_hosts(cursor, rec);
    } else if ((rec->flags & kUserGroups) != 0) {
        print_groups(cursor, rec);
    } else {
        print_all_hosts(cursor);
    }
}
