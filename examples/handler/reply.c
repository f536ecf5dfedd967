// SPDX-License-Identifier: MIT
/* Every reply is one JSON object built in the module's buffer cgi_buf
 * through its cursor p_cgi_buf and room cgi_len, where the module's
 * printers also write, then sent after the fixed header on descriptor 31.
 * The status line has already gone out. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "example.h"

#define CLIENT_FD CGI_CLIENT_FD

static void
send_all(const char *bytes, size_t count)
{
	ssize_t n;

	while (count > 0 && (n = write(CLIENT_FD, bytes, count)) > 0) {
		bytes += n;
		count -= (size_t)n;
	}
}

void
reply_begin(int err)
{
	/* Only rows 0 to 56 hold messages; the last row ends the table. */
	if (err < 0 || err >= CGI_ERR_ROWS - 1)
		err = 1;
	p_cgi_buf = cgi_buf;
	cgi_len = CGI_BUF_SIZE;
	reply_add("{\"err_no\":\"%d\",\"err_msg\":\"%s\",", err,
	    cgi_err[err].err_msg);
}

void
reply_add(const char *format, ...)
{
	va_list ap;
	size_t n;

	if (cgi_len <= 1)
		return;
	va_start(ap, format);
	vsnprintf(p_cgi_buf, (size_t)cgi_len, format, ap);
	va_end(ap);
	/* What was written, not what the fragment would have needed. */
	n = strlen(p_cgi_buf);
	p_cgi_buf += n;
	cgi_len -= (int32_t)n;
}

int32_t
reply_send(void)
{
	/* Every member ends with a comma: the last one's goes. */
	if (p_cgi_buf > cgi_buf && p_cgi_buf[-1] == ',') {
		p_cgi_buf--;
		cgi_len++;
	}
	reply_add("}");
	send_all(html_mime_type_text, strlen(html_mime_type_text));
	send_all(cgi_buf, (size_t)(p_cgi_buf - cgi_buf));
	return 0;
}

int32_t
reply_error(int err)
{
	reply_begin(err);
	return reply_send();
}
