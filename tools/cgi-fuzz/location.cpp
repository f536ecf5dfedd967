// SPDX-License-Identifier: MIT
#include "location.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

namespace cgifuzz {
namespace {

constexpr const char *kFrameMark = "cgifz-frame";

std::string option_with(const char *variable, const std::string &added) {
    const char *old = std::getenv(variable);
    std::string value = old != nullptr && *old != '\0' ? std::string(old) + ":" : "";
    return std::string(variable) + "=" + value + added;
}

std::string symbolizer() {
    const char *set = std::getenv("ASAN_SYMBOLIZER_PATH");
    if (set != nullptr && *set != '\0') {
        return set;
    }
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    path += ":/usr/lib/llvm-14/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const char *name : {"llvm-symbolizer", "llvm-symbolizer-14"}) {
            std::string candidate = dir + "/" + name;
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return "";
}

std::string canonical(const std::string &path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

} // namespace

std::vector<std::string> locating_environment(bool symbolize) {
    std::string format = std::string("stack_trace_format='    #%n ") + kFrameMark +
                         " %m|%o|%s|%l|%f':symbolize=" + (symbolize ? "1" : "0");
    std::vector<std::string> env = {option_with("ASAN_OPTIONS", format),
                                    option_with("UBSAN_OPTIONS", format + ":print_stacktrace=1")};
    std::string tool = symbolize ? symbolizer() : "";
    if (!tool.empty()) {
        env.push_back("ASAN_SYMBOLIZER_PATH=" + tool);
    }
    return env;
}

Location locate(const std::string &log, const std::string &library) {
    Location where;
    std::smatch m;
    static const std::regex ubsan("(^|\\n)([^\\n:]+):([0-9]+):[0-9]+: runtime error:");
    bool from_ubsan = std::regex_search(log, m, ubsan);
    if (from_ubsan) {
        where.file = m[2];
        where.line = std::atoi(m[3].str().c_str());
    }
    static const std::regex frame(
        std::string(kFrameMark) +
        " ([^|\\n]*)\\|(0x[0-9a-f]+)\\|([^|\\n]*)\\|([0-9]*)\\|([^\\n]*)");
    std::string own = canonical(library);
    for (auto it = std::sregex_iterator(log.begin(), log.end(), frame);
         it != std::sregex_iterator(); ++it) {
        const std::smatch &f = *it;
        if (canonical(f[1]) != own) {
            continue;
        }
        where.module_offset = f[1].str() + "+" + f[2].str();
        where.function = f[5];
        if (!from_ubsan) {
            where.file = f[3];
            where.line = std::atoi(f[4].str().c_str());
        }
        break;
    }
    return where;
}

} // namespace cgifuzz
