// SPDX-License-Identifier: MIT
/* Escape decoding and hex dumps. */
#ifndef CGIRUNTIME_CODEC_H
#define CGIRUNTIME_CODEC_H

#include "api.h"

CGI_BEGIN_DECLS

/* Decodes '+', %XX and \uXXXX (to UTF-8) into out, which the caller zero-fills;
 * writes no terminator. 0 when the pass ran, -1 for null or empty arguments. */
CGI_API int urldeunicode(const char *in, int32_t in_len, char *out, int32_t out_size);
CGI_API void dump_utf8(const char *text);
CGI_API void dump_unicode(const void *bytes, int32_t count);

CGI_END_DECLS

#endif
