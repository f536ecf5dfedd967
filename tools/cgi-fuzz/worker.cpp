// SPDX-License-Identifier: MIT
// The worker and the replay: one process, one row. The worker hands the row
// to libFuzzer, which runs each input in this process through the module's
// main; the replay runs one saved body the same way.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "driver.h"
#include "request.h"
#include "target.h"

extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv,
                                   int (*callback)(const uint8_t *data, size_t size));

namespace cgifuzz {
namespace {

int run_input(const uint8_t *data, size_t size) {
    std::string body = body_text(parse_request(data, size));
    if (body.size() <= kMaxBody) {
        run_request(body);
    }
    return 0;
}

int g_replay_timeout = 0;

void replay_timed_out(int) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "cgi-fuzz: timeout: the request ran past %d s\n",
                          g_replay_timeout);
    ssize_t ignored = write(2, line, static_cast<size_t>(n));
    (void)ignored;
    // Where the request was, for the finding's location.
    __sanitizer_print_stack_trace();
    _exit(70);
}

} // namespace

int worker_main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "cgi-fuzz --worker: LIB ROW STATE USER expected\n");
        return 2;
    }
    std::string user = argv[5];
    TargetSetup setup{argv[2], argv[3], user == "-" ? "" : user, map_state(argv[4], false), false};
    std::string error;
    if (setup.state == nullptr) {
        error = std::string("cannot map ") + argv[4];
    }
    if (!error.empty() || !load_target(setup, true, error)) {
        std::fprintf(stderr, "cgi-fuzz worker: %s\n", error.c_str());
        return 2;
    }
    std::vector<char *> fuzzer_argv = {argv[0]};
    fuzzer_argv.insert(fuzzer_argv.end(), argv + 6, argv + argc);
    fuzzer_argv.push_back(nullptr);
    int fuzzer_argc = static_cast<int>(fuzzer_argv.size() - 1);
    char **fuzzer_args = fuzzer_argv.data();
    return LLVMFuzzerRunDriver(&fuzzer_argc, &fuzzer_args, run_input);
}

int replay_main(const Options &options) {
    std::ifstream in(options.replay, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cgi-fuzz: cannot read %s\n", options.replay.c_str());
        return 2;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TargetSetup setup{options.handlers, options.only, options.user, map_state(options.state, false),
                      true};
    std::string error;
    if (setup.state == nullptr) {
        error = "cannot map the state " + options.state;
    }
    if (!error.empty() || !load_target(setup, true, error)) {
        std::fprintf(stderr, "cgi-fuzz: %s\n", error.c_str());
        return 2;
    }
    g_replay_timeout = options.timeout;
    signal(SIGALRM, replay_timed_out);
    alarm(static_cast<unsigned>(options.timeout));
    run_request(body);
    alarm(0);
    std::fprintf(stderr, "cgi-fuzz: replay: nothing found in %s\n", options.only.c_str());
    return 0;
}

} // namespace cgifuzz
