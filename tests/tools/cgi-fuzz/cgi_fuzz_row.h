// SPDX-License-Identifier: MIT
/* What the fixture rows of cgi-fuzz's tests share: the mode that opens a
 * row's fault, and the reply of a row that went through. */
#ifndef CGI_FUZZ_ROW_H
#define CGI_FUZZ_ROW_H

#include <string.h>
#include <unistd.h>

#include <cgiruntime/cgi.h>

#define EVERYONE 0xFFFFFFFFu

static int
mode_is(cgi_form *form, const char *mode)
{
	const char *value = get_form_value(form, "mode");

	return value != NULL && strcmp(value, mode) == 0;
}

static int32_t
reply(void)
{
	static const char body[] = "{\"err_no\":\"0\"}";

	if (write(CGI_CLIENT_FD, html_mime_type_text, strlen(html_mime_type_text)) < 0 ||
	    write(CGI_CLIENT_FD, body, sizeof(body) - 1) < 0)
		return -1;
	return 0;
}

#endif
