// SPDX-License-Identifier: MIT
/* Installing an uploaded web style archive. */
#ifndef CGIRUNTIME_WEBSTYLE_H
#define CGIRUNTIME_WEBSTYLE_H

#include "form.h"

CGI_BEGIN_DECLS

typedef struct web_style_paths {
    char live_dir[128];   /* contents replaced last */
    char backup_dir[128]; /* removed, made again and filled first */
    char mark1[64];       /* both markers must appear in index.html */
    char mark2[64];
} web_style_paths;

/* Takes the upload named by the form value "put_file" ("offset,length" within
 * the body on descriptor 0) and installs it. 0, 2, 12 or 45. The archive,
 * plain or gzip-compressed, may hold only files and directories, at most
 * 4,096 of them and 16 MiB of content. */
CGI_API int add_web_style(int zero, cgi_form *form, char **page, const web_style_paths *paths);

CGI_END_DECLS

#endif
