// SPDX-License-Identifier: MIT
/* The example handlers and the small reply helper they share. */
#ifndef EXAMPLE_H
#define EXAMPLE_H

#include <cgiruntime/cgi.h>

/* forward.cgi: a port forward from the WAN side to a LAN host. */
int32_t forward(int32_t zero, cgi_form *form, char **page);
/* lease.cgi: a fixed address for a LAN device. */
int32_t lease(int32_t zero, cgi_form *form, char **page);
/* schedule.cgi: when the rules apply (administrators only). */
int32_t schedule(int32_t zero, cgi_form *form, char **page);

/* Starts the reply object with err_no and err_msg for an error number. */
void reply_begin(int err);
/* Adds one fragment at the cursor, cut to the room left. */
void reply_add(const char *format, ...) CGI_PRINTF(1, 2);
/* Closes the object and sends the header and the object to the client. */
int32_t reply_send(void);
/* The whole reply for a refusal: {"err_no":"N","err_msg":"..."}. */
int32_t reply_error(int err);

#endif
