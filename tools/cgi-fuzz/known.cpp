// SPDX-License-Identifier: MIT
#include "known.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sanitizer/common_interface_defs.h>

namespace cgifuzz {

std::string known_places_setting(const std::vector<std::string> &places) {
    std::string value;
    for (const std::string &place : places) {
        value += place + "\n";
    }
    return std::string(kKnownPlaces) + "=" + value;
}

bool at_known_place() {
    static const std::vector<std::string> known = [] {
        std::vector<std::string> places;
        const char *value = std::getenv(kKnownPlaces);
        std::stringstream lines(value != nullptr ? value : "");
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty()) {
                places.push_back(line);
            }
        }
        return places;
    }();
    if (known.empty()) {
        return false;
    }
    void *frames[64];
    int depth = backtrace(frames, 64);
    for (int i = 1; i < depth; ++i) {
        // A return address less one is in the call, as the sanitizers
        // give a frame's offset.
        char module[4096];
        void *offset = nullptr;
        if (__sanitizer_get_module_and_offset_for_pc(static_cast<char *>(frames[i]) - 1, module,
                                                     sizeof module, &offset) == 0) {
            continue;
        }
        char place[4200];
        std::snprintf(place, sizeof place, "%s+%p", module, offset);
        for (const std::string &k : known) {
            if (k == place) {
                return true;
            }
        }
    }
    return false;
}

} // namespace cgifuzz
