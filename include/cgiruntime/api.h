// SPDX-License-Identifier: MIT
/* Export and linkage markers shared by every public header. */
#ifndef CGIRUNTIME_API_H
#define CGIRUNTIME_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define CGI_API __attribute__((visibility("default")))
#define CGI_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CGI_API
#define CGI_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
#define CGI_BEGIN_DECLS extern "C" {
#define CGI_END_DECLS }
#else
#define CGI_BEGIN_DECLS
#define CGI_END_DECLS
#endif

#endif
