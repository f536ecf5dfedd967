// SPDX-License-Identifier: MIT
// cgi-fuzz's detectors on texts a handler might build: the whole input as a
// command text, and its NUL-separated pieces as a path and a value and as
// an argv. They read only the bytes they are given, always end, and keep
// the promises that do not depend on the grammar.
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "path_check.h"
#include "shell_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    cgifuzz::shell_runs_word(input, "planted");
    if (input.find_first_of(std::string_view("'\0", 2)) == std::string_view::npos) {
        const std::string quoted = "echo '" + std::string(input) + "'";
        cgifuzz::expect(!cgifuzz::shell_runs_word(quoted, "planted"),
                        "a single-quoted text ran a command");
    }

    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t end = input.find('\0', start);
        pieces.emplace_back(input.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (pieces.size() >= 2 &&
        cgifuzz::judge_path(pieces[0], pieces[1]) != cgifuzz::PathVerdict::clean)
        cgifuzz::expect(pieces[0].find(pieces[1]) != std::string::npos,
                        "a path without the value was flagged");
    std::vector<const char *> argv;
    for (const std::string &piece : pieces)
        argv.push_back(piece.c_str());
    argv.push_back(nullptr);
    cgifuzz::exec_runs_word(argv.data(), "planted");
    cgifuzz::exec_runs_word(argv[0], argv.data(), "planted");
    return 0;
}
