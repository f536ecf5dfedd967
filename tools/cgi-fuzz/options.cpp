// SPDX-License-Identifier: MIT
#include "options.h"

#include <climits>
#include <functional>
#include <optional>
#include <regex>

#include "command_line.h"

namespace cgifuzz {

const char kUsage[] = R"(usage: cgi-fuzz --handlers LIB.so [options]
       cgi-fuzz --handlers LIB.so --regress DIR... [options]
       cgi-fuzz --handlers LIB.so --corpus DIR --merge
       cgi-fuzz --handlers LIB.so --only NAME --replay FILE

Fuzzes every row of the handler library's IGD_CGI_FUN_MAP through the
module's main with URL-encoded and JSON bodies, and reports command
injection, path traversal, memory errors, undefined behaviour, crashes and
timeouts, each once per row. Build the library with the cflags and libs of
pkg-config's cgiruntime-fuzz. Exit status: 0 nothing found, 1 found, 2 usage.

  --handlers LIB       the handler library to fuzz (required)
  --seconds N          fuzz for about N seconds in all (default 60)
  --only NAME          fuzz only the row for the CGI name NAME
  --jobs N             fuzz N rows at a time (default 1)
  --corpus DIR         keep each row's inputs in DIR/NAME across runs
  --artifacts DIR      where findings' bodies go (default ./cgi-fuzz-artifacts)
  --user PERM,CHECK    the user's CUR_USER_PERM and CGI_CHECK_TYPE (default
                       0,2: the permission gate lets every row run)
  --timeout N          a request running past N seconds is a finding (default 2)
  --runs N             run N requests per row instead of fuzzing for a time;
                       with --seed, the same requests on every machine
  --seed S             the fuzzer's random seed (default: a new one each run)
  --keep-going         fuzz a row on after a finding and report each distinct
                       one (class and source line) once
  --sarif FILE         write the findings to FILE as SARIF 2.1.0
  --json FILE          write the findings to FILE, one JSON object a line
  --regress DIR...     run the saved bodies (NAME.CLASS.body) and corpora
                       (DIR/NAME/) in DIR through their rows, unchanged;
                       exit 1 on any finding
  --merge              reduce each row's --corpus to the inputs that add
                       coverage, then stop
  --coverage-report DIR
                       write an HTML report of the library's coverage by the
                       corpus to DIR (the library built with
                       -fprofile-instr-generate -fcoverage-mapping too)
  --replay FILE        run the body in FILE once through the row given with
                       --only and print the detectors' verdict; nothing the
                       handler asks for is done
  -h, --help           show this text
)";

namespace {

[[noreturn]] void usage_error(const std::string &message) {
    cgitools::usage_error("cgi-fuzz", message);
}

int positive(const char *text, const char *option) {
    std::optional<int> n = cgitools::read_number<int>(text, 1, INT_MAX);
    if (!n) {
        usage_error(std::string(option) + " takes a whole number from 1 up, not '" + text + "'");
    }
    return *n;
}

// The take of an option whose value is a whole number from 1 up.
template <typename T> std::function<void(const char *)> count(T &to, const char *option) {
    return [&to, option](const char *text) { to = static_cast<T>(positive(text, option)); };
}

void check_user(const std::string &user) {
    if (!std::regex_match(user, std::regex("-?[0-9]+,-?[0-9]+"))) {
        usage_error("--user takes PERM,CHECK_TYPE, such as 0,2");
    }
}

} // namespace

Options parse_options(int argc, char **argv) {
    using cgitools::raise;
    using cgitools::store;
    Options options;
    const cgitools::Option table[] = {
        {"handlers", true, store(options.handlers)},
        {"seconds", true, count(options.seconds, "--seconds")},
        {"only", true, store(options.only)},
        {"jobs", true, count(options.jobs, "--jobs")},
        {"corpus", true, store(options.corpus)},
        {"artifacts", true, store(options.artifacts)},
        {"user", true,
         [&](const char *user) {
             options.user = user;
             check_user(options.user);
         }},
        {"timeout", true, count(options.timeout, "--timeout")},
        {"replay", true, store(options.replay)},
        {"state", true, store(options.state)},
        {"sarif", true, store(options.sarif)},
        {"json", true, store(options.json)},
        {"keep-going", false, raise(options.keep_going)},
        {"regress", true, [&](const char *dir) { options.regress.emplace_back(dir); }},
        {"runs", true, count(options.runs, "--runs")},
        {"seed", true, count(options.seed, "--seed")},
        {"merge", false, raise(options.merge)},
        {"coverage-report", true, store(options.coverage_report)},
    };
    int next = cgitools::read_options("cgi-fuzz", argc, argv, table, kUsage);
    // --regress DIR... : the directories after the first one.
    while (!options.regress.empty() && next < argc) {
        options.regress.emplace_back(argv[next++]);
    }
    if (next < argc) {
        usage_error(std::string("unexpected argument: ") + argv[next]);
    }
    if (options.handlers.empty()) {
        usage_error("--handlers LIB.so is required");
    }
    if (!options.replay.empty() && options.only.empty()) {
        usage_error("--replay needs the row's CGI name with --only");
    }
    if (options.merge && options.corpus.empty()) {
        usage_error("--merge needs the corpus to reduce, with --corpus");
    }
    if (!options.replay.empty() + !options.regress.empty() + options.merge > 1) {
        usage_error("--replay, --regress and --merge do not go together");
    }
    return options;
}

} // namespace cgifuzz
