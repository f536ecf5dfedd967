// cgi-fuzz: a coverage-guided fuzzer for the handlers of a library built
// against the CGI runtime module.
#include <cstring>

#include "driver.h"
#include "options.h"

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) {
        return cgifuzz::worker_main(argc, argv);
    }
    cgifuzz::Options options = cgifuzz::parse_options(argc, argv);
    return options.replay.empty() ? cgifuzz::fuzz_main(options) : cgifuzz::replay_main(options);
}
