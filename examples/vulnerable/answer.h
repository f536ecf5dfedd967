// SPDX-License-Identifier: MIT
/* The one-object replies both example libraries send. */
#ifndef ANSWER_H
#define ANSWER_H

#include <stdio.h>

#include <cgiruntime/cgi.h>

#define EVERYONE 0xFFFFFFFFu

/* Sends the header, then {"err_no":"ERR"} or, with a key,
 * {"err_no":"ERR","KEY":"TEXT"}, to the client. Gives 0. */
int32_t answer(int err, const char *key, const char *text);
/* Reads the first line of the stream as "first_line", cut at a line
 * break, a quote or a backslash so that it stays one JSON text. The
 * caller closes the stream. */
int32_t answer_first_line(FILE *in);

#endif
