// SPDX-License-Identifier: MIT
/* lease.cgi: a fixed address for a LAN device.
 *
 *   mac         six hexadecimal pairs joined by ':' or '-'
 *   ip          the address: a usable unicast address
 *   lease_time  seconds, 60 to 86400
 *
 * Answers {"err_no":"0","err_msg":"SUCCESS","mac":"00-1A-2B-3C-4D-5E",
 * "ip":...,"lease_time":...}, or the error number and message of the
 * first value refused.
 */
#include <string.h>

#include "example.h"

enum {
	PARAMETER_NULL = 2,
	IP_ERR = 3,
	MAC_ERR = 9,
	OVER_RANGE = 12,
	NUMBER_ERR = 13,
};

enum { MIN_LEASE = 60, MAX_LEASE = 86400 };

/* parse_mac converts whatever it is given: judge the text first. */
static int
good_mac(const char *text)
{
	size_t i;

	if (strlen(text) != 17)
		return 0;
	for (i = 0; i < 17; i++) {
		if (i % 3 == 2 ? text[i] != ':' && text[i] != '-' :
		    hchartoi(text[i]) > 15)
			return 0;
	}
	return 1;
}

int32_t
lease(int32_t zero, cgi_form *form, char **page)
{
	const char *mac_text = get_form_value(form, "mac");
	uint8_t mac[6];
	char mac_shown[18];
	uint32_t ip;
	int32_t seconds;

	(void)zero;
	(void)page;
	if (mac_text == NULL || get_form_value(form, "ip") == NULL ||
	    get_form_value(form, "lease_time") == NULL)
		return reply_error(PARAMETER_NULL);
	if (!good_mac(mac_text))
		return reply_error(MAC_ERR);
	if (get_form_ipaddr(form, "ip", &ip) != NULL || !cgi_ip_is_usable(ip))
		return reply_error(IP_ERR);
	if (get_form_long(form, "lease_time", &seconds) != 0)
		return reply_error(NUMBER_ERR);
	if (seconds < MIN_LEASE || seconds > MAX_LEASE)
		return reply_error(OVER_RANGE);

	parse_mac(mac_text, mac);
	MacToStr(mac_shown, mac);
	reply_begin(0);
	reply_add("\"mac\":\"%s\",", mac_shown);
	reply_add("\"ip\":\"%s\",", print_ipad(ip));
	reply_add("\"lease_time\":\"%d\",", seconds);
	return reply_send();
}
