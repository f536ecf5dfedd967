// SPDX-License-Identifier: MIT
/* forward.cgi: a port forward from the WAN side to a LAN host.
 *
 *   name        the rule's name: 1 to 31 characters, no space or control
 *   lan_ip      the LAN host: a usable unicast address
 *   protocol, start_port, end_port, src_start_port, src_end_port
 *               the protocol and ports, as cgi_set_protocol_and_port reads
 *
 * Answers {"err_no":"0","err_msg":"SUCCESS","name":...,"lan_ip":...,
 * "protocol":...,"start_port":...,...}, or the error number and message of
 * the first value refused.
 */
#include <string.h>

#include "example.h"

enum { PARAMETER_NULL = 2, DATA_ERR = 1, IP_ERR = 3 };

/* get_form_value has refused quotes and markup already; control bytes
 * would still break the JSON string the name is written into. */
static int
good_name(const char *name)
{
	size_t len = strlen(name);
	size_t i;

	if (len == 0 || len > 31 || !cgi_NameCheck(name))
		return 0;
	for (i = 0; i < len; i++) {
		if ((unsigned char)name[i] < 0x20)
			return 0;
	}
	return 1;
}

int32_t
forward(int32_t zero, cgi_form *form, char **page)
{
	const char *name = get_form_value(form, "name");
	uint32_t lan_ip;
	uint8_t protocol = CGI_PROTO_ALL;
	proto_port ports;
	int err;

	if (name == NULL)
		return reply_error(PARAMETER_NULL);
	if (!good_name(name))
		return reply_error(DATA_ERR);
	if (get_form_ipaddr(form, "lan_ip", &lan_ip) != NULL ||
	    !cgi_ip_is_usable(lan_ip))
		return reply_error(IP_ERR);
	memset(&ports, 0, sizeof(ports));
	err = cgi_set_protocol_and_port(zero, form, page, &protocol, &ports);
	if (err != 0)
		return reply_error(err);

	reply_begin(0);
	reply_add("\"name\":\"%s\",", name);
	reply_add("\"lan_ip\":\"%s\",", print_ipad(lan_ip));
	cgi_print_protocol_and_port(&p_cgi_buf, &protocol, &ports);
	return reply_send();
}
