// What every tool says about its command line and about a handler library
// that is not one: a usage error is one line that names the fault, and a
// library without a table or without the module says which and how to
// build one, instead of a crash or the loader's bare symbol error.
#include <gtest/gtest.h>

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
cgitest::Run run_merged(const std::vector<std::string> &argv) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return cgitest::run_program(shell);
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

} // namespace
