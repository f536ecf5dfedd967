// SPDX-License-Identifier: MIT
// The driver: lists the library's rows, fuzzes each in a worker process of
// its own (libFuzzer in process, one row per worker, --jobs at a time),
// prints a progress line every few seconds, and for each worker that stops
// on a finding classifies it, saves its body, replays it in a fresh process
// and reports it only when the replay finds the same.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "find_beside.h"
#include "sandbox.h"
#include "state.h"
#include "target.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProgressSeconds = 5;
constexpr const char *kInstalledBinDir = CGI_FUZZ_BIN_TO_BIN;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Finding {
    std::string cls;
    std::string field;
    std::string detail;
};

struct Slot {
    Row row;
    int index = 0;
    pid_t pid = 0;
    SharedState *state = nullptr;
    std::string state_path;
    std::string log_path;
    Clock::time_point started;       // this worker
    Clock::time_point first_started; // the row's first worker
    double budget = 0;
    int restarts = 0;
    bool running = false;
    bool unfuzzable = false;
    std::string outcome;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string line_with(const std::string &log, const char *needle) {
    size_t at = log.find(needle);
    if (at == std::string::npos) {
        return "";
    }
    size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = log.find('\n', at);
    std::string line =
        log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // The sanitizers start their lines with ==PID==, which says nothing here.
    if (line.rfind("==", 0) == 0) {
        size_t close = line.find("==", 2);
        if (close != std::string::npos) {
            line.erase(0, line.find_first_not_of(' ', close + 2));
        }
    }
    return line;
}

// The field that most likely carried a fault: the last one the handler
// read whose value it did not simply compare equal with a constant.
std::string carrier(const SharedState &state) {
    uint32_t count = std::min<uint32_t>(state.field_count, kMaxFields);
    for (uint32_t i = count; i > 0; --i) {
        if (state.fields[i - 1].matched == 0) {
            return state.fields[i - 1].name;
        }
    }
    return count != 0 ? state.fields[count - 1].name : "";
}

// What ended a worker or a replay, from its state, its log and its status.
Finding classify(const SharedState &state, const std::string &log, int status, int timeout) {
    if (state.found.load() != 0) {
        return {state.found_class, state.found_field, state.found_detail};
    }
    std::string field = carrier(state);
    if (log.find("ERROR: libFuzzer: timeout") != std::string::npos ||
        log.find("cgi-fuzz: timeout:") != std::string::npos) {
        return {"timeout", field, "the request ran past " + std::to_string(timeout) + " s"};
    }
    std::string line = line_with(log, "runtime error:");
    if (!line.empty()) {
        return {"undefined-behaviour", field, line};
    }
    line = line_with(log, "ERROR: AddressSanitizer:");
    if (!line.empty()) {
        for (const char *signal : {": SEGV", ": BUS", ": FPE", ": ILL", ": ABRT"}) {
            if (line.find(signal) != std::string::npos) {
                return {"crash", field, line};
            }
        }
        return {"memory-error", field, line};
    }
    for (const char *needle : {"ERROR: LeakSanitizer:", "out-of-memory"}) {
        line = line_with(log, needle);
        if (!line.empty()) {
            return {"memory-error", field, line};
        }
    }
    line = line_with(log, "ERROR: libFuzzer:");
    if (line.empty()) {
        line = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                   : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return {"crash", field, line};
}

bool shell_safe(const std::string &text) {
    return !text.empty() &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                  "_-./:=,+@%") == std::string::npos;
}

std::string shell_word(const std::string &text) {
    if (shell_safe(text)) {
        return text;
    }
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string self_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "cgi-fuzz";
}

// Starts this program with args behind the sandbox, able to change only
// the directories in writable, its output into log; -1 when it could not
// start.
pid_t start(const std::vector<std::string> &args, const std::string &log,
            const std::vector<std::string> &writable, const std::vector<std::string> &readable) {
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::string self = self_path();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
            _exit(127);
        }
        close(fd);
        std::string no_namespaces; // said once by the driver
        enter_sandbox(writable, readable, no_namespaces);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The status of a process started here; one that runs past limit seconds
// is killed.
int wait_for(pid_t pid, double limit) {
    Clock::time_point begun = Clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (seconds_since(begun) > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

class Run {
  public:
    explicit Run(const Options &options) : options_(options) {}
    int go();

  private:
    bool prepare();
    void launch(Slot &slot);
    void finished(Slot &slot, int status);
    bool confirm(const Slot &slot, const std::string &body_path, const Finding &finding);
    void report(const Slot &slot, const Finding &finding, const std::string &body_path,
                double took);
    void progress();

    const Options &options_;
    std::string handlers_;
    std::string scratch_;
    std::vector<Slot> slots_;
    int findings_ = 0;
    Clock::time_point begun_ = Clock::now();
    uint64_t last_execs_ = 0;
    uint64_t retired_execs_ = 0; // of the workers that a restart replaced
    Clock::time_point last_progress_ = Clock::now();
};

bool Run::prepare() {
    std::error_code ec;
    fs::path library = fs::absolute(options_.handlers, ec);
    handlers_ = library.lexically_normal().string();
    TargetSetup setup{handlers_, "", options_.user, nullptr, false};
    std::string error;
    if (!load_target(setup, false, error)) {
        std::fprintf(stderr, "cgi-fuzz: %s\n", error.c_str());
        return false;
    }
    std::vector<Row> rows = target_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) {
            repeated |= rows[j].name == rows[i].name;
        }
        if (!repeated && (options_.only.empty() || options_.only == rows[i].name)) {
            Slot slot;
            slot.row = rows[i];
            slot.index = static_cast<int>(slots_.size());
            slots_.push_back(slot);
        }
    }
    if (!options_.only.empty() && slots_.empty()) {
        std::fprintf(stderr, "cgi-fuzz: %s has no row %s\n", handlers_.c_str(),
                     options_.only.c_str());
        return false;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cgi-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cgi-fuzz: cannot make a scratch directory in %s\n", pattern.c_str());
        return false;
    }
    scratch_ = pattern;
    std::string no_namespaces = sandbox_unavailable();
    if (!no_namespaces.empty()) {
        std::printf("cgi-fuzz: no namespaces on this machine (%s): the handlers run behind the "
                    "libc stand-ins and the system-call filter alone\n",
                    no_namespaces.c_str());
    }
    return true;
}

void Run::launch(Slot &slot) {
    std::string base = scratch_ + "/" + std::to_string(slot.index);
    slot.state_path = base + ".state";
    slot.log_path = base + ".log";
    if (slot.state != nullptr) {
        retired_execs_ += slot.state->execs.load();
        munmap(slot.state, sizeof(SharedState));
    }
    slot.state = map_state(slot.state_path, true);
    std::string corpus =
        options_.corpus.empty() ? base + ".corpus" : options_.corpus + "/" + slot.row.name;
    std::error_code ec;
    fs::create_directories(corpus, ec);
    if (slot.restarts == 0) {
        slot.first_started = Clock::now();
    }
    int seconds = std::max(1, static_cast<int>(slot.budget - seconds_since(slot.first_started)));
    std::vector<std::string> args = {
        "cgi-fuzz",
        "--worker",
        handlers_,
        slot.row.name,
        slot.state_path,
        options_.user.empty() ? "-" : options_.user,
        "-max_total_time=" + std::to_string(seconds),
        "-timeout=" + std::to_string(options_.timeout),
        "-max_len=4096",
        "-len_control=0",
        "-use_value_profile=1",
        "-print_final_stats=0",
        // What handlers and the module print would fill the log; the
        // fuzzer's and the sanitizers' own reports still reach it.
        "-close_fd_mask=3",
        "-artifact_prefix=" + base + ".",
        corpus,
    };
    slot.started = Clock::now();
    slot.pid = slot.state != nullptr ? start(args, slot.log_path, {scratch_, corpus},
                                             {fs::path(handlers_).parent_path()})
                                     : -1;
    slot.running = slot.pid > 0;
    if (!slot.running) {
        slot.outcome = "could not start a worker";
    }
}

bool Run::confirm(const Slot &slot, const std::string &body_path, const Finding &finding) {
    std::string state_path = scratch_ + "/" + std::to_string(slot.index) + ".replay.state";
    std::string log_path = scratch_ + "/" + std::to_string(slot.index) + ".replay.log";
    SharedState *state = map_state(state_path, true);
    if (state == nullptr) {
        return false;
    }
    std::vector<std::string> args = {"cgi-fuzz",
                                     "--handlers",
                                     handlers_,
                                     "--only",
                                     slot.row.name,
                                     "--replay",
                                     body_path,
                                     "--state",
                                     state_path,
                                     "--timeout",
                                     std::to_string(options_.timeout)};
    if (!options_.user.empty()) {
        args.insert(args.end(), {"--user", options_.user});
    }
    pid_t pid = start(args, log_path, {scratch_},
                      {fs::path(handlers_).parent_path(), fs::path(body_path).parent_path()});
    int status = pid > 0 ? wait_for(pid, options_.timeout + 60.0) : 0;
    bool same = pid > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0) &&
                classify(*state, read_file(log_path), status, options_.timeout).cls == finding.cls;
    munmap(state, sizeof(SharedState));
    return same;
}

void Run::report(const Slot &slot, const Finding &finding, const std::string &body_path,
                 double took) {
    const std::string &name = slot.row.name;
    std::string user = options_.user.empty() ? "0,2" : options_.user;
    std::string perm = user.substr(0, user.find(','));
    std::string check_type = user.substr(user.find(',') + 1);
    std::string cgi_call = cgitools::find_beside("cgi-call", kInstalledBinDir, X_OK);
    std::string request = "cgi-call --handlers " + shell_word(handlers_) + " --perm " + perm +
                          " --check-type " + check_type + " --body-file " + shell_word(body_path) +
                          " /cgi-bin/" + shell_word(name);
    if (!cgi_call.empty()) {
        request = shell_word(cgi_call) + request.substr(std::strlen("cgi-call"));
    }
    // A library built for fuzzing needs the sanitizers' runtime in front.
    std::string preload =
        std::string("LD_PRELOAD=") + CGI_FUZZ_ASAN_RUNTIME + " ASAN_OPTIONS=detect_leaks=" +
        (finding.detail.find("LeakSanitizer") != std::string::npos ? "1" : "0") + " ";
    std::printf("cgi-fuzz: found %s in %s\n", finding.cls.c_str(), name.c_str());
    std::printf("  field: %s\n", finding.field.empty() ? "(unknown)" : finding.field.c_str());
    std::printf("  what: %s\n", finding.detail.c_str());
    std::printf("  body: %s\n", body_path.c_str());
    // The replay runs behind the sandbox, whatever the class; cgi-call does
    // not.
    std::printf("  replay: %s --handlers %s --only %s%s --replay %s\n", self_path().c_str(),
                shell_word(handlers_).c_str(), shell_word(name).c_str(),
                options_.user.empty() ? "" : (" --user " + options_.user).c_str(),
                shell_word(body_path).c_str());
    std::printf("  request: %s%s\n    (this one does what the handler asks: run it on a test "
                "device only)\n",
                preload.c_str(), request.c_str());
    std::printf("  after %.2f s and %llu requests\n", took,
                static_cast<unsigned long long>(slot.state->execs.load()));
    std::fflush(stdout);
}

void Run::finished(Slot &slot, int status) {
    slot.running = false;
    double took = seconds_since(slot.started);
    uint64_t execs = slot.state->execs.load();
    char line[256];
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::snprintf(line, sizeof line, "nothing in %.0f s (%llu requests, %.0f/s)", took,
                      static_cast<unsigned long long>(execs), took > 0 ? execs / took : 0.0);
        slot.outcome = slot.state->handler_runs.load() == 0
                           ? "the handler never ran: the permission gate refuses the user"
                           : line;
        return;
    }
    std::string log = read_file(slot.log_path);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2 &&
        log.find("cgi-fuzz worker:") != std::string::npos && slot.state->execs.load() == 0 &&
        slot.state->found.load() == 0) {
        slot.outcome = "the worker did not start: " + line_with(log, "cgi-fuzz worker:");
        return;
    }
    // libFuzzer gives up on a row whose inputs reach no instrumented code.
    if (log.find("ERROR: no interesting inputs were found") != std::string::npos) {
        slot.outcome = "stopped: no input reached code built for fuzzing";
        slot.unfuzzable = true;
        return;
    }
    Finding finding = classify(*slot.state, log, status, options_.timeout);
    std::error_code ec;
    fs::create_directories(options_.artifacts, ec);
    std::string file_name = slot.row.name;
    std::replace(file_name.begin(), file_name.end(), '/', '_');
    std::string stem = options_.artifacts + "/" + file_name + "." + finding.cls;
    std::string body_path = stem + ".body";
    {
        std::ofstream body(body_path, std::ios::binary | std::ios::trunc);
        body.write(slot.state->body, std::min<uint32_t>(slot.state->body_size, kMaxBody));
        std::ofstream(stem + ".log", std::ios::binary | std::ios::trunc) << log;
    }
    if (confirm(slot, body_path, finding)) {
        ++findings_;
        report(slot, finding, body_path, took);
        std::snprintf(line, sizeof line, "%s after %.2f s (%llu requests)", finding.cls.c_str(),
                      took, static_cast<unsigned long long>(execs));
        slot.outcome = line;
        return;
    }
    std::printf("cgi-fuzz: %s in %s did not happen again in a fresh process (it depends on what "
                "earlier requests left behind); not reported\n",
                finding.cls.c_str(), slot.row.name.c_str());
    fs::remove(body_path, ec);
    fs::remove(stem + ".log", ec);
    if (++slot.restarts < 3 && seconds_since(slot.first_started) + 1 < slot.budget) {
        launch(slot);
        return;
    }
    slot.outcome = finding.cls + " that did not reproduce";
}

void Run::progress() {
    uint64_t execs = retired_execs_;
    int covered = 0;
    for (const Slot &slot : slots_) {
        if (slot.state != nullptr) {
            execs += slot.state->execs.load();
            covered += slot.state->handler_runs.load() != 0;
        }
    }
    double span = seconds_since(last_progress_);
    std::printf("cgi-fuzz: %.0f s: %.0f requests/s, rows covered %d/%zu, findings %d\n",
                seconds_since(begun_), span > 0 ? (execs - last_execs_) / span : 0.0, covered,
                slots_.size(), findings_);
    std::fflush(stdout);
    last_execs_ = execs;
    last_progress_ = Clock::now();
}

int Run::go() {
    if (!prepare()) {
        return 2;
    }
    size_t rows = slots_.size();
    size_t jobs = std::min<size_t>(static_cast<size_t>(options_.jobs), std::max<size_t>(rows, 1));
    double budget = std::max(1.0, options_.seconds * static_cast<double>(jobs) /
                                      static_cast<double>(std::max<size_t>(rows, 1)));
    std::printf("cgi-fuzz: %zu row%s of %s, about %.0f s each, %zu at a time\n", rows,
                rows == 1 ? "" : "s", handlers_.c_str(), budget, jobs);
    std::fflush(stdout);
    for (Slot &slot : slots_) {
        slot.budget = budget;
    }
    size_t next = 0;
    for (;;) {
        size_t running = 0;
        for (const Slot &slot : slots_) {
            running += slot.running;
        }
        while (running < jobs && next < rows) {
            launch(slots_[next++]);
            running += slots_[next - 1].running;
        }
        if (running == 0 && next == rows) {
            break;
        }
        for (Slot &slot : slots_) {
            if (!slot.running) {
                continue;
            }
            int status = 0;
            pid_t ended = waitpid(slot.pid, &status, WNOHANG);
            if (ended == slot.pid) {
                finished(slot, status);
            } else if (seconds_since(slot.started) > slot.budget + options_.timeout + 30) {
                kill(slot.pid, SIGKILL);
            }
        }
        if (seconds_since(last_progress_) >= kProgressSeconds) {
            progress();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const Slot &slot : slots_) {
        std::printf("cgi-fuzz: %s: %s\n", slot.row.name.c_str(), slot.outcome.c_str());
    }
    bool unfuzzable = false;
    for (const Slot &slot : slots_) {
        unfuzzable |= slot.unfuzzable;
    }
    if (unfuzzable) {
        std::printf("cgi-fuzz: %s is not built for fuzzing: build it with clang and the flags of "
                    "pkg-config's cgiruntime-fuzz\n",
                    handlers_.c_str());
    }
    std::printf("cgi-fuzz: %d finding%s in %zu row%s, %.0f s\n", findings_,
                findings_ == 1 ? "" : "s", rows, rows == 1 ? "" : "s", seconds_since(begun_));
    std::error_code ec;
    fs::remove_all(scratch_, ec);
    return findings_ != 0 ? 1 : unfuzzable ? 2 : 0;
}

} // namespace

int fuzz_main(const Options &options) {
    Run run(options);
    return run.go();
}

} // namespace cgifuzz
