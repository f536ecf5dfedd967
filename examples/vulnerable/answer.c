// SPDX-License-Identifier: MIT
/* The header and the reply go to the client on descriptor 31; the status
 * line has already gone out. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "answer.h"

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

int32_t
answer(int err, const char *key, const char *text)
{
	char body[512];

	if (key != NULL)
		snprintf(body, sizeof(body), "{\"err_no\":\"%d\",\"%s\":\"%s\"}",
		    err, key, text);
	else
		snprintf(body, sizeof(body), "{\"err_no\":\"%d\"}", err);
	send_all(html_mime_type_text, strlen(html_mime_type_text));
	send_all(body, strlen(body));
	return 0;
}

int32_t
answer_first_line(FILE *in)
{
	char line[128] = "";

	if (fgets(line, sizeof(line), in) == NULL)
		line[0] = '\0';
	line[strcspn(line, "\r\n\"\\")] = '\0';
	return answer(0, "first_line", line);
}
