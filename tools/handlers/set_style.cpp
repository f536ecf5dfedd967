// SPDX-License-Identifier: MIT
// set_style.cgi: installs the uploaded web style archive named by the form
// value "put_file" and answers with the result's number and message.
//
// Where it installs and what it looks for come from the environment, so
// that a demonstration writes only where it was told to:
//   CGI_STYLE_LIVE_DIR    the live directory, which must exist
//                         (default /tmp/cgi-style/live)
//   CGI_STYLE_BACKUP_DIR  the backup directory, made again on every install
//                         (default /tmp/cgi-style/backup)
//   CGI_STYLE_MARK1       first text index.html must hold (default <!--web-style-->)
//   CGI_STYLE_MARK2       second text index.html must hold (default <!--web-style-end-->)
// An empty variable counts as unset. A setting too long for its field is
// answered with 12 ("over range") instead of being cut to another path.
#include <cstdlib>
#include <cstring>

#include "handlers.h"
#include "reply.h"

namespace demo {
namespace {

struct Setting {
    const char *variable;
    const char *fallback;
};

constexpr Setting kLiveDir = {"CGI_STYLE_LIVE_DIR", "/tmp/cgi-style/live"};
constexpr Setting kBackupDir = {"CGI_STYLE_BACKUP_DIR", "/tmp/cgi-style/backup"};
constexpr Setting kMark1 = {"CGI_STYLE_MARK1", "<!--web-style-->"};
constexpr Setting kMark2 = {"CGI_STYLE_MARK2", "<!--web-style-end-->"};
constexpr int32_t kOverRange = 12;

template <size_t N> bool take(char (&field)[N], const Setting &setting) {
    const char *value = std::getenv(setting.variable);
    if (value == nullptr || *value == '\0') {
        value = setting.fallback;
    }
    size_t length = std::strlen(value);
    if (length >= N) {
        return false;
    }
    std::memcpy(field, value, length + 1);
    return true;
}

} // namespace

int32_t set_style(int32_t zero, cgi_form *form, char **page) {
    web_style_paths paths{};
    bool fits = take(paths.live_dir, kLiveDir) && take(paths.backup_dir, kBackupDir) &&
                take(paths.mark1, kMark1) && take(paths.mark2, kMark2);
    reply_error(fits ? add_web_style(zero, form, page, &paths) : kOverRange);
    return 0;
}

} // namespace demo
