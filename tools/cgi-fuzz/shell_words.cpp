#include "shell_words.h"

namespace cgifuzz {

bool shell_runs_word(std::string_view, std::string_view) {
    return false;
}

bool exec_runs_word(const char *const[], std::string_view) {
    return false;
}

} // namespace cgifuzz
