// SPDX-License-Identifier: MIT
#include "replay.h"

#include <sys/mman.h>
#include <sys/wait.h>

#include <filesystem>

#include "location.h"
#include "process.h"

namespace fs = std::filesystem;

namespace cgifuzz {

Verdict replay(Slots &slots, const Slot &slot, const std::string &body_path, bool symbolize) {
    Verdict verdict;
    std::string state_path = slots.scratch() + "/" + std::to_string(slot.index) + ".replay.state";
    std::string log_path = slots.scratch() + "/" + std::to_string(slot.index) + ".replay.log";
    SharedState *state = map_state(state_path, true);
    if (state == nullptr) {
        return verdict;
    }
    std::vector<std::string> args = {self_path(),
                                     "--handlers",
                                     slots.handlers(),
                                     "--only",
                                     slot.row.name,
                                     "--replay",
                                     body_path,
                                     "--state",
                                     state_path,
                                     "--timeout",
                                     std::to_string(slots.options().timeout)};
    if (!slots.options().user.empty()) {
        args.insert(args.end(), {"--user", slots.options().user});
    }
    Barrier barrier{{slots.scratch()},
                    {fs::path(slots.handlers()).parent_path(), fs::path(body_path).parent_path()}};
    pid_t pid = start(args, log_path, locating_environment(symbolize), &barrier);
    int status = pid > 0 ? wait_for(pid, slots.options().timeout + 60.0) : 0;
    if (pid > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::string log = read_file(log_path);
        verdict.found = true;
        verdict.finding = classify(*state, log, status, slots.options().timeout);
        verdict.where = locate(log, slots.handlers());
    }
    munmap(state, sizeof(SharedState));
    return verdict;
}

} // namespace cgifuzz
