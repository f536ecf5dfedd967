// SPDX-License-Identifier: MIT
// cgi-fuzz: a coverage-guided fuzzer for the handlers of a library built
// against the CGI runtime module.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "options.h"

int main(int argc, char **argv) {
    // Through this program's exit, which judges what the handler library
    // left to run at exit; returning from main would pass it by.
    if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) {
        std::exit(cgifuzz::worker_main(argc, argv));
    }
    // libFuzzer's merge starts this program again with its own flags only:
    // the worker's library, row, state and user come in the environment.
    const char *identity = std::getenv("CGI_FUZZ_WORKER");
    if (identity != nullptr && argc > 1 && argv[1][0] == '-' && argv[1][1] != '-') {
        std::vector<std::string> words = {argv[0], "--worker"};
        for (const char *at = identity;; ++at) {
            const char *end = std::strchr(at, '\x1f');
            words.emplace_back(at, end != nullptr ? end : at + std::strlen(at));
            if (end == nullptr) {
                break;
            }
            at = end;
        }
        std::vector<char *> args;
        for (std::string &word : words) {
            args.push_back(word.data());
        }
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        std::exit(cgifuzz::worker_main(static_cast<int>(args.size() - 1), args.data()));
    }
    cgifuzz::Options options = cgifuzz::parse_options(argc, argv);
    std::exit(options.replay.empty() ? cgifuzz::fuzz_main(options) : cgifuzz::replay_main(options));
}
