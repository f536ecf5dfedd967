// SPDX-License-Identifier: MIT
// The router's time zone, kept by the rest of the system in /tmp/time_tz.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "runtime/request.h"

namespace cgi::runtime {
namespace {

constexpr size_t kZoneText = 128;
constexpr std::string_view kZonePrefix = "TZ=";

// The environment keeps a pointer to this text, so it lives as long as
// the process.
char zone_entry[kZoneText];

// Up to size - 1 bytes of /tmp/time_tz, or 0 when it is not a regular
// file. Anyone may create that name: a FIFO there would block the open
// (without a writer) or the read (with one that stays), so the open does
// not wait and anything but a regular file counts as no file at all.
size_t read_zone_file(char *text, size_t size) {
    int fd = open("/tmp/time_tz", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    size_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (n < size - 1) {
            ssize_t got = read(fd, text + n, size - 1 - n);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            n += static_cast<size_t>(got);
        }
    }
    close(fd);
    return n;
}

} // namespace

void load_time_zone() {
    char text[kZoneText] = {};
    size_t n = read_zone_file(text, sizeof text);
    // Anyone may write under /tmp: only a time-zone assignment is taken, so
    // that the file cannot set LD_PRELOAD, PATH or any other variable for
    // this process and the programs it starts.
    if (n < kZonePrefix.size() || std::memcmp(text, kZonePrefix.data(), kZonePrefix.size()) != 0) {
        return;
    }
    std::memcpy(zone_entry, text, kZoneText);
    putenv(zone_entry);
    tzset();
}

} // namespace cgi::runtime
