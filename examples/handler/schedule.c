// SPDX-License-Identifier: MIT
/* schedule.cgi: when the rules apply.
 *
 *   timer_enable  0 none, 1 weekly, 2 time groups, 3 mode 3
 *   timer_day, start_hour, start_minute, end_hour, end_minute  (mode 1)
 *   nr, time000, time001, ...                                   (mode 2)
 *
 * Answers {"err_no":"0","err_msg":"SUCCESS","timer_enable":...,...} with
 * the schedule as the module prints it back, or the parser's error number.
 */
#include <string.h>

#include "example.h"

int32_t
schedule(int32_t zero, cgi_form *form, char **page)
{
	time_union when;
	int err;

	/* The parser only sets bits and fields: the record starts zeroed. */
	memset(&when, 0, sizeof(when));
	err = cgi_get_time_cgi(zero, form, page, &when);
	if (err != 0)
		return reply_error(err);
	reply_begin(0);
	cgi_print_time_union(&p_cgi_buf, &when);
	return reply_send();
}
