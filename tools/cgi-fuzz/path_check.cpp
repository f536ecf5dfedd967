#include "path_check.h"

namespace cgifuzz {

PathVerdict judge_path(std::string_view, std::string_view) {
    return PathVerdict::clean;
}

const char *path_verdict_text(PathVerdict) {
    return "clean";
}

} // namespace cgifuzz
