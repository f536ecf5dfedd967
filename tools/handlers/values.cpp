// SPDX-License-Identifier: MIT
// Typed values from either body encoding: a number, an address, a flag and
// a multi-value field, each with the module's verdict.
#include "handlers.h"
#include "reply.h"

namespace demo {
namespace {

constexpr int32_t kSlots = 16;

} // namespace

int32_t values(int32_t, cgi_form *form, char **) {
    reply_begin();

    int32_t count = 0;
    if (get_form_long(form, "count", &count) == 0) {
        reply_add(R"("count":"%d",)", count);
    } else {
        reply_add(R"("count":"",)");
    }

    uint32_t addr = 0;
    if (const char *error = get_form_ipaddr(form, "ip", &addr)) {
        reply_add(R"("ip":"","ip_err":"%s",)", error);
    } else {
        reply_add(R"("ip":"%s","ip_usable":"%d",)", print_ipad(addr), cgi_ip_is_usable(addr));
    }

    reply_add(R"("enabled":"%s",)",
              cgi_bool2str(static_cast<unsigned char>(get_form_bool(form, "enabled"))));

    // "n" index fields slot000, slot001, ... each naming a slot 0 to 15.
    int32_t slots[kSlots] = {};
    if (cgi_get_multi_value(form, "n", "slot", kSlots, slots) == 0) {
        reply_add(R"("slots":[)");
        for (int32_t i = 0; i < kSlots; ++i) {
            if (slots[i] != 0) {
                reply_add(R"("%d",)", i);
            }
        }
        reply_drop_comma();
        reply_add("],");
    } else {
        reply_add(R"("slots_err":"%s",)", cgi_err[1].err_msg);
    }

    if (const char *name = get_form_value(form, "name")) {
        reply_add(R"("name":"%s","name_ok":"%d",)", name, cgi_NameCheck(name));
    }
    reply_send();
    return 0;
}

} // namespace demo
