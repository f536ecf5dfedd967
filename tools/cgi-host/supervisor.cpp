// SPDX-License-Identifier: MIT
#include "supervisor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "error_line.h"
#include "process_tools.h"

namespace cgihost {
namespace {

// Starts of one process no closer together than this: a launcher or a
// collector that dies at once must not keep a processor busy.
constexpr auto kRestartPace = std::chrono::seconds(1);

void say(const std::string &text) {
    cgitools::error_line("cgi-host", text);
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

void Supervisor::check() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == launcher_.pid()) {
            launcher_.forget();
            say("the launcher (pid " + std::to_string(pid) + ") " + how_it_ended(status) +
                "; starting a new one");
            launcher_restart_.due = true;
        } else if (pid == collector_.pid()) {
            collector_.forget();
            say("the collector (pid " + std::to_string(pid) + ") " + how_it_ended(status) +
                "; starting it again");
            collector_restart_.due = true;
        }
    }
    const pid_t keep[] = {launcher_.pid(), collector_.pid()};
    end_strays(keep);
    const auto now = Clock::now();
    restart_launcher(now);
    restart_collector(now);
}

int Supervisor::next_wait_ms() const {
    int wait = -1;
    const auto now = Clock::now();
    for (const Restart *r : {&launcher_restart_, &collector_restart_}) {
        if (r->due) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(r->not_before - now).count();
            int ms = static_cast<int>(std::max<long long>(left, 0));
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
    }
    return wait;
}

// Starts one process again when it is due and the pace allows. start says
// whether it worked and what to tell: success is told each time, failure
// once until it works again.
template <typename Start> void Supervisor::attempt(Restart &r, Clock::time_point now, Start start) {
    if (!r.due || now < r.not_before) {
        return;
    }
    r.not_before = now + kRestartPace;
    std::string message;
    const bool started = start(message);
    if (started || !r.failing) {
        say(message);
    }
    r.failing = !started;
    r.due = !started;
}

void Supervisor::restart_launcher(Clock::time_point now) {
    attempt(launcher_restart_, now, [this](std::string &message) {
        std::string error;
        if (launcher_.restart(error)) {
            message = "started a new launcher (pid " + std::to_string(launcher_.pid()) + ")";
            return true;
        }
        message = "cannot start a new launcher: " + error +
                  "; CGI requests get 503 until one starts, tried every second";
        return false;
    });
}

void Supervisor::restart_collector(Clock::time_point now) {
    attempt(collector_restart_, now, [this](std::string &message) {
        if (collector_.restart(message)) {
            return true;
        }
        message = "no statistics: " + message + "; tried again every second";
        return false;
    });
}

} // namespace cgihost
