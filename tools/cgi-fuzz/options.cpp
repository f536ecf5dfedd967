// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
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
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || n < 1 || n > INT_MAX) {
        usage_error(std::string(option) + " takes a whole number from 1 up, not '" + text + "'");
    }
    return static_cast<int>(n);
}

} // namespace

Options parse_options(int argc, char **argv) {
    enum {
        kHandlers = 256,
        kSeconds,
        kOnly,
        kJobs,
        kCorpus,
        kArtifacts,
        kUser,
        kTimeout,
        kReplay,
        kState,
        kSarif,
        kJson,
        kKeepGoing,
        kRegress,
        kRuns,
        kSeed,
        kMerge,
        kCoverageReport
    };
    static const option kLong[] = {
        {"handlers", required_argument, nullptr, kHandlers},
        {"seconds", required_argument, nullptr, kSeconds},
        {"only", required_argument, nullptr, kOnly},
        {"jobs", required_argument, nullptr, kJobs},
        {"corpus", required_argument, nullptr, kCorpus},
        {"artifacts", required_argument, nullptr, kArtifacts},
        {"user", required_argument, nullptr, kUser},
        {"timeout", required_argument, nullptr, kTimeout},
        {"replay", required_argument, nullptr, kReplay},
        {"state", required_argument, nullptr, kState},
        {"sarif", required_argument, nullptr, kSarif},
        {"json", required_argument, nullptr, kJson},
        {"keep-going", no_argument, nullptr, kKeepGoing},
        {"regress", required_argument, nullptr, kRegress},
        {"runs", required_argument, nullptr, kRuns},
        {"seed", required_argument, nullptr, kSeed},
        {"merge", no_argument, nullptr, kMerge},
        {"coverage-report", required_argument, nullptr, kCoverageReport},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int c;
    while ((c = cgitools::next_option("cgi-fuzz", argc, argv, "h", kLong)) != -1) {
        switch (c) {
        case kHandlers:
            options.handlers = optarg;
            break;
        case kSeconds:
            options.seconds = positive(optarg, "--seconds");
            break;
        case kOnly:
            options.only = optarg;
            break;
        case kJobs:
            options.jobs = positive(optarg, "--jobs");
            break;
        case kCorpus:
            options.corpus = optarg;
            break;
        case kArtifacts:
            options.artifacts = optarg;
            break;
        case kUser:
            options.user = optarg;
            if (!std::regex_match(options.user, std::regex("-?[0-9]+,-?[0-9]+"))) {
                usage_error("--user takes PERM,CHECK_TYPE, such as 0,2");
            }
            break;
        case kTimeout:
            options.timeout = positive(optarg, "--timeout");
            break;
        case kReplay:
            options.replay = optarg;
            break;
        case kState:
            options.state = optarg;
            break;
        case kSarif:
            options.sarif = optarg;
            break;
        case kJson:
            options.json = optarg;
            break;
        case kKeepGoing:
            options.keep_going = true;
            break;
        case kRegress:
            options.regress.emplace_back(optarg);
            break;
        case kRuns:
            options.runs = positive(optarg, "--runs");
            break;
        case kSeed:
            options.seed = static_cast<unsigned>(positive(optarg, "--seed"));
            break;
        case kMerge:
            options.merge = true;
            break;
        case kCoverageReport:
            options.coverage_report = optarg;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
    }
    // --regress DIR... : the directories after the first one.
    while (!options.regress.empty() && optind < argc) {
        options.regress.emplace_back(argv[optind++]);
    }
    if (optind < argc) {
        usage_error(std::string("unexpected argument: ") + argv[optind]);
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
