// The router's time zone, kept by the rest of the system in /tmp/time_tz.
#include <cstdio>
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

} // namespace

void load_time_zone() {
    FILE *file = std::fopen("/tmp/time_tz", "r");
    if (file == nullptr) {
        return;
    }
    char text[kZoneText] = {};
    size_t n = std::fread(text, 1, kZoneText - 1, file);
    std::fclose(file);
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
