// SPDX-License-Identifier: MIT
// cgi-fuzz: a coverage-guided fuzzer for the handlers of a library built
// against the CGI runtime module.
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "options.h"

int main(int argc, char **argv) {
    // Through this program's exit, which judges what the handler library
    // left to run at exit; returning from main would pass it by.
    if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) {
        std::exit(cgifuzz::worker_main(argc, argv));
    }
    cgifuzz::Options options = cgifuzz::parse_options(argc, argv);
    std::exit(options.replay.empty() ? cgifuzz::fuzz_main(options) : cgifuzz::replay_main(options));
}
