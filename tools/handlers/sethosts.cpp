// SPDX-License-Identifier: MIT
// sethosts.cgi: takes a hosts list, one "host" pair per entry, and answers
// with how many entries arrived and the last of them. Names that contain
// "sethosts.cgi" get the module's larger body limit (256 KiB instead of
// 16 KiB), so a long list arrives whole.
#include <cstring>

#include "handlers.h"
#include "reply.h"

namespace demo {

int32_t sethosts(int32_t, cgi_form *form, char **) {
    long hosts = 0;
    const char *last = "";
    for (form_node *n = form->head; n != nullptr; n = n->next) {
        if (std::strcmp(n->name, "host") == 0) {
            ++hosts;
            last = n->value;
        }
    }
    reply_begin();
    reply_add(R"("hosts":"%ld",)", hosts);
    reply_add(R"("last":%s,)", json_text(last));
    reply_send();
    return 0;
}

} // namespace demo
