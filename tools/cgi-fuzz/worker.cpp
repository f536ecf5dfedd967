// SPDX-License-Identifier: MIT
// The worker and the replay: one process, one row. The worker hands the row
// to libFuzzer, which runs each input in this process through the module's
// main; the replay runs one saved body the same way.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "driver.h"
#include "hooks.h"
#include "request.h"
#include "sandbox.h"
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

namespace fs = std::filesystem;

// A replay started from the command line puts itself behind the sandbox
// and starts again there; one that the driver started is behind it
// already. The filter follows in both.
void enter_replay_sandbox(const Options &options) {
    if (std::getenv("CGI_FUZZ_SANDBOX") == nullptr) {
        std::vector<std::string> writable;
        if (!options.state.empty()) {
            fs::path dir = fs::path(options.state).parent_path();
            writable.push_back(dir.empty() ? "." : dir.string());
        }
        std::string why;
        if (enter_sandbox(
                writable,
                {fs::path(options.handlers).parent_path(), fs::path(options.replay).parent_path()},
                why)) {
            restart_self();
        }
        std::fprintf(stderr,
                     "cgi-fuzz: no namespaces on this machine (%s): the handler runs behind the "
                     "libc stand-ins and the system-call filter alone\n",
                     why.c_str());
    }
    std::string unfiltered;
    if (!lock_sandbox(unfiltered)) {
        std::fprintf(stderr, "cgi-fuzz: %s\n", unfiltered.c_str());
    }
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
    // A merge's first process only starts copies of this program, which run
    // the inputs behind the filter themselves: it must be free to start them.
    bool merge_parent = false;
    constexpr std::string_view kControl = "-merge_control_file=";
    for (int i = 6; i < argc; ++i) {
        merge_parent |= std::strcmp(argv[i], "-merge=1") == 0;
        if (std::string_view(argv[i]).starts_with(kControl)) {
            g_merge_control_file = argv[i] + kControl.size();
        }
    }
    std::string unfiltered;
    if (!merge_parent && !lock_sandbox(unfiltered)) {
        std::fprintf(stderr, "cgi-fuzz worker: %s\n", unfiltered.c_str());
    }
    if (!error.empty() || !load_target(setup, true, error)) {
        std::fprintf(stderr, "cgi-fuzz worker: %s\n", error.c_str());
        return 2;
    }
    // A merge's first process runs no input: its own control file must be written.
    g_armed = !merge_parent;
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
    enter_replay_sandbox(options);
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
    g_armed = true;
    g_replay_timeout = options.timeout;
    signal(SIGALRM, replay_timed_out);
    alarm(static_cast<unsigned>(options.timeout));
    run_request(body);
    alarm(0);
    std::fprintf(stderr, "cgi-fuzz: replay: nothing found in %s\n", options.only.c_str());
    return 0;
}

} // namespace cgifuzz
