// SPDX-License-Identifier: MIT
#include "handlers.h"
#include "reply.h"

namespace demo {

int32_t echo(int32_t, cgi_form *form, char **) {
    reply_begin();
    reply_add(R"("pairs":[)");
    for (form_node *n = form->head; n != nullptr; n = n->next) {
        reply_add(R"({"name":%s,)", json_text(n->name));
        reply_add(R"("value":%s},)", json_text(n->value));
    }
    reply_drop_comma();
    reply_add("],");
    reply_add(R"("json":"%s",)", form->json != nullptr ? "yes" : "no");
    reply_send();
    return 0;
}

} // namespace demo
