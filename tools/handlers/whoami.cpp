// SPDX-License-Identifier: MIT
#include <arpa/inet.h>

#include "handlers.h"
#include "reply.h"

namespace demo {

int32_t whoami(int32_t, cgi_form *form, char **) {
    reply_begin();
    reply_add(R"("name":%s,)", json_text(cgi_cur_user.name));
    reply_add(R"("perm":"%d",)", cgi_cur_user.perm);
    reply_add(R"("check_type":"%d",)", cgi_cur_user.check_type);
    reply_add(R"("perm_mask":"%u",)", cgi_perm_flag);
    in_addr client{form->log_ip};
    reply_add(R"("log_ip":"%s",)", inet_ntoa(client));
    reply_send();
    return 0;
}

} // namespace demo
