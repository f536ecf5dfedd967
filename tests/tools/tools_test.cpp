// SPDX-License-Identifier: MIT
// What every tool says about its command line and about a handler library
// that is not one: a usage error is one line that names the fault, and a
// library without a table or without the module says which and how to
// build one, instead of a crash or the loader's bare symbol error; a
// cgi-host that cannot start leaves nothing behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct Tool {
    std::string name;
    std::string path;
    // Arguments that make the run start serving, were the command line
    // not refused first.
    std::vector<std::string> base;
    // Options of the tool's own: one without a value, one that wants a
    // value (given last), and operands that it does not take.
    std::string flag_option;
    std::string value_option;
    std::vector<std::string> extra_operands;
};

std::vector<Tool> tools() {
    std::vector<Tool> all = {
        {"cgi-call",
         CGI_CALL_PATH,
         {},
         "--on-stdin",
         "--handlers",
         {"/cgi-bin/echo.cgi", "a=1", "extra"}},
        {"func-statd",
         CGI_FUNC_STATD_PATH,
         {"--socket", "/nonexistent/s"},
         "--quiet",
         "--socket",
         {"extra"}},
    };
#ifdef CGI_HOST_PATH
    all.push_back({"cgi-host",
                   CGI_HOST_PATH,
                   {"--no-collector", "--listen", "127.0.0.1:0"},
                   "--no-collector",
                   "--handlers",
                   {"extra"}});
#endif
    return all;
}

// Runs argv with its standard error on the output as well.
cgitest::Run run_merged(const std::vector<std::string> &argv,
                        const std::vector<std::pair<std::string, std::string>> &env = {}) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return cgitest::run_program(shell, "", env);
}

cgitest::Run run_tool(const Tool &tool, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {tool.path};
    argv.insert(argv.end(), tool.base.begin(), tool.base.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_merged(argv);
}

TEST(ToolCommandLine, AUsageErrorIsOneLineNamingTheFault) {
    for (const Tool &tool : tools()) {
        const struct {
            std::vector<std::string> args;
            std::string message;
        } cases[] = {
            {{"--bogus"}, "unknown option --bogus"},
            {{"--bogus=1"}, "unknown option --bogus"},
            {{"-z"}, "unknown option -z"},
            // A letter inside a group, after an option that takes no value.
            {{tool.flag_option, "-zh"}, "unknown option -z"},
            {{"--help=yes"}, "option --help takes no value"},
            {{"--hel=yes"}, "option --help takes no value"},
            {{tool.value_option}, "option " + tool.value_option + " needs a value"},
            {tool.extra_operands, "unexpected argument: extra"},
        };
        for (const auto &c : cases) {
            cgitest::Run run = run_tool(tool, c.args);
            SCOPED_TRACE(tool.name + " " + (c.args.empty() ? "" : c.args.front()));
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, tool.name + ": " + c.message + "; try --help\n");
        }
    }
}

TEST(ToolCommandLine, AnAmbiguousAbbreviationIsNamedAsSuch) {
    // getopt_long takes an unambiguous prefix: --styl could be two options.
    cgitest::Run run = run_merged({CGI_CALL_PATH, "--styl", "x", "/cgi-bin/echo.cgi"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "cgi-call: ambiguous option --styl; try --help\n");
    run = run_merged({CGI_CALL_PATH});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out,
              "cgi-call: give the request's PATH, such as /cgi-bin/echo.cgi; try --help\n");
}

TEST(ToolHandlers, ALibraryThatIsNotAHandlerLibrarySaysWhatItLacks) {
    const std::string how = "$(pkg-config --cflags --libs cgiruntime)";
    const struct {
        std::string library;
        std::vector<std::string> expected;
    } cases[] = {
        {CGI_PLATFORM_LIB,
         {"is not a handler library: it defines no IGD_CGI_FUN_MAP and does not link the module",
          how}},
        {CGI_NO_TABLE_LIB, {"links the module but defines no IGD_CGI_FUN_MAP", how}},
        {CGI_NO_TABLE_NO_RPATH_LIB,
         {"the loader does not find libcgiruntime.so",
          "-Wl,-rpath,$(pkg-config --variable=libdir cgiruntime)", "LD_LIBRARY_PATH"}},
        {"/nonexistent/lib.so",
         {"cannot load the handlers: /nonexistent/lib.so: cannot open shared object file"}},
    };
    std::vector<Tool> loaders;
    for (const Tool &tool : tools()) {
        if (tool.name != "func-statd") {
            loaders.push_back(tool);
        }
    }
    for (const Tool &tool : loaders) {
        // cgi-call refuses its command line; cgi-host cannot serve as asked.
        const int status = tool.name == "cgi-call" ? 2 : 1;
        for (const auto &c : cases) {
            std::vector<std::string> args = {"--handlers", c.library};
            if (tool.name == "cgi-call") {
                args.push_back("/cgi-bin/echo.cgi");
            }
            cgitest::Run run = run_tool(tool, args);
            SCOPED_TRACE(tool.name + " --handlers " + c.library);
            EXPECT_EQ(run.status, status) << run.out;
            EXPECT_EQ(run.out.rfind(tool.name + ": ", 0), 0U) << run.out;
            for (const std::string &part : c.expected) {
                EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
            }
        }
    }
}

#ifdef CGI_HOST_PATH
bool collector_listening() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/tmp/func_stat");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool listening = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return listening;
}

// The processes whose parent is this one: cgi-host's orphans, once this
// process is their subreaper. Those that end within a second (the launcher,
// which ends with cgi-host) are reaped and not counted.
std::vector<pid_t> own_children() {
    std::vector<pid_t> found;
    for (int tries = 0; tries < 100; ++tries) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        found.clear();
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == getpid()) {
                    found.push_back(std::stoi(entry.path().filename().string()));
                }
            }
        }
        if (found.empty()) {
            break;
        }
        usleep(10000);
    }
    return found;
}

TEST(ToolHandlers, CgiHostThatCannotStartLeavesNothingBehind) {
    if (collector_listening()) {
        GTEST_SKIP() << "a collector listens on /tmp/func_stat: cgi-host would start none";
    }
    // A port that is taken, for the host that cannot serve on it.
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr *>(&addr), &length);
    const std::string taken_port = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--listen", "127.0.0.1:0", "--handlers", CGI_PLATFORM_LIB}, "is not a handler library"},
        {{"--listen", taken_port}, "cannot serve on "},
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const auto &c : cases) {
        char work[] = "/tmp/tools-test-XXXXXX";
        ASSERT_NE(mkdtemp(work), nullptr);
        std::vector<std::string> argv = {CGI_HOST_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        cgitest::Run run = run_merged(argv, {{"TMPDIR", work}});
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("cgi-host: started "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // Neither its working copy nor the collector it started is left.
        EXPECT_TRUE(std::filesystem::is_empty(work));
        std::vector<pid_t> left = own_children();
        EXPECT_TRUE(left.empty());
        for (pid_t pid : left) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        EXPECT_FALSE(collector_listening());
        std::filesystem::remove_all(work);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(taken);
}
#endif

} // namespace
