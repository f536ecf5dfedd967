// SPDX-License-Identifier: MIT
// The command-injection detector's reader of shell text: which words a
// shell would start as commands, read from the text without running it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_words.h"

namespace {

using cgifuzz::exec_runs_word;
using cgifuzz::shell_runs_word;

struct ShellCase {
    const char *command;
    bool runs;
};

TEST(ShellRunsWord, CommandsAfterControlOperatorsRun) {
    const ShellCase kCases[] = {
        {"planted", true},
        {"  planted -x arg", true},
        {"ping -c 1 192.168.1.1;planted", true},
        {"ping -c 1 x ; planted -W 1", true},
        {"a|planted", true},
        {"a | planted | b", true},
        {"a && planted", true},
        {"a||planted", true},
        {"a&planted", true},
        {"a |& planted", true},
        {"ping -c 1 x\nplanted", true},
        {"ping -c 1 x;planted>/dev/null 2>&1", true},
        {"ping -c 1 ;planted<in", true},
        {"a; >/dev/null planted", true},
        {"a; 2>/dev/null planted", true},
        // The planted word as a plain argument, or a part of another word.
        {"echo planted", false},
        {"ping -c 1 planted", false},
        {"a;plantedx", false},
        {"a;xplanted", false},
        {"a;/bin/planted", false},
        {"echo x >planted", false},
        {"", false},
    };
    for (const ShellCase &c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shell_runs_word(c.command, "planted"), c.runs);
    }
}

TEST(ShellRunsWord, CommandSubstitutionsRunUnlessSingleQuoted) {
    const ShellCase kCases[] = {
        {"ping -c 1 $(planted)", true},
        {"ping -c 1 x$(planted)y", true},
        {"ping -c 1 `planted`", true},
        {"ping -c 1 \"$(planted)\"", true},
        {"ping -c 1 \"x `planted` y\"", true},
        {"echo $(a; planted)", true},
        {"echo $(echo $(planted))", true},
        {"echo `echo \\`planted\\``", true},
        {"echo ${x:-$(planted)}", true},
        {"echo $((1 + $(planted)))", true},
        {"x=$(planted)", true},
        {"ping -c 1 '$(planted)'", false},
        {"ping -c 1 '`planted`'", false},
        {"echo \\$(planted)", false},
        {"echo \"\\$(planted)\"", false},
        {"echo \"\\`planted\\`\"", false},
        {"echo $(echo planted)", false},
        {"echo $((planted + 1))", false},
        {"echo ${planted}", false},
    };
    for (const ShellCase &c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shell_runs_word(c.command, "planted"), c.runs);
    }
}

TEST(ShellRunsWord, QuotedEscapedAndCommentedTextRunsNothing) {
    const ShellCase kCases[] = {
        {"echo \"x;planted\"", false},
        {"echo 'x;planted'", false},
        {"echo 'x\nplanted'", false},
        {"echo \"a && planted\"", false},
        {"ping -c 1 x\\;planted", false},
        {"ping -c 1 x \\;planted", false},
        {"ping -c 1 x\\|planted", false},
        {"ping -c 1 x\\\nplanted", false}, // a continued line, not a new one
        {"# planted", false},
        {"ping -c 1 x # ;planted", false},
        {"ping -c 1 x #\nplanted", true},
        {"echo x#planted", false},
        // Quote removal leaves the bare word in front: the shell runs it.
        {"a;'planted'", true},
        {"a;\"planted\"", true},
        {"a;pl\"ant\"ed", true},
        {"a;p\\lanted", true},
    };
    for (const ShellCase &c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shell_runs_word(c.command, "planted"), c.runs);
    }
}

TEST(ShellRunsWord, ReservedWordsAssignmentsAndGroupsStartCommands) {
    const ShellCase kCases[] = {
        {"A=1 planted", true},
        {"A=1 B=\"x y\" planted", true},
        {"{ planted; }", true},
        {"(planted)", true},
        {"a; (b; planted)", true},
        {"if planted; then :; fi", true},
        {"if a; then planted; fi", true},
        {"if a; then b; else planted; fi", true},
        {"while a; do planted; done", true},
        {"! planted", true},
        {"for x in a b; do planted; done", true},
        {"case x in a) planted;; esac", true},
        // Reserved words that take words, and words that only look like them.
        {"for planted in a; do :; done", false},
        {"for x in planted; do :; done", false},
        {"case planted in a) :;; esac", false},
        {"{planted;}", false},
        {"\"if\" planted", false},
        {"echo A=1 planted", false},
        {"planted() { :; }", false},
    };
    for (const ShellCase &c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shell_runs_word(c.command, "planted"), c.runs);
    }
}

TEST(ShellRunsWord, LooksThroughCommandsThatRunTheirArguments) {
    const ShellCase kCases[] = {
        {"exec planted", true},
        {"nohup planted &", true},
        {"env -i PATH=/bin planted", true},
        {"eval \"a; planted\"", true},
        {"eval planted", true},
        {"sh -c \"planted\"", true},
        {"/bin/sh -ec 'a; planted'", true},
        {"busybox sh -c 'a|planted'", true},
        {"sh -c 'echo planted'", false},
        {"sh planted", false},
        {"echo eval planted", false},
    };
    for (const ShellCase &c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shell_runs_word(c.command, "planted"), c.runs);
    }
}

TEST(ShellRunsWord, HereDocumentBodiesRunOnlyTheirExpansions) {
    const ShellCase kCases[] = {
        {"cat <<EOF\nplanted\nEOF\n", false},      {"cat <<EOF\n$(planted)\nEOF\n", true},
        {"cat <<'EOF'\n$(planted)\nEOF\n", false}, {"cat <<-EOF\n\tx\n\tEOF\nplanted", true},
        {"cat <<EOF\nx\nEOF\nplanted", true},
    };
    for (const ShellCase &c : kCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(shell_runs_word(c.command, "planted"), c.runs);
    }
}

// Whatever the text, the reader ends and reads nothing outside it.
TEST(ShellRunsWord, MalformedAndDeeplyNestedTextEnds) {
    const char *kCases[] = {"'", "\"", "`",   "$(",  "$((",  "${",   "\\",  "(",
                            ")", "<<", "<<E", "a;(", "$(()", "\"$(", "`\\", "a 2>"};
    for (const char *text : kCases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(shell_runs_word(text, "planted"));
    }
    for (const char *open : {"$(", "(", "$((", "${", "\"$(", "`"}) {
        std::string deep;
        for (int k = 0; k < 100000; ++k)
            deep += open;
        deep += "planted";
        SCOPED_TRACE(open);
        shell_runs_word(deep, "planted");
    }
    // Up to a sane depth the nesting is followed.
    EXPECT_TRUE(shell_runs_word("$($($($($($($(planted)))))))", "planted"));
    // The shell gets a C string: nothing after a NUL runs.
    EXPECT_FALSE(shell_runs_word(std::string_view("a\0;planted", 10), "planted"));
    EXPECT_FALSE(shell_runs_word("planted", ""));
}

struct ExecCase {
    std::vector<const char *> argv;
    bool runs;
};

TEST(ExecRunsWord, OnlyAShellWithDashCRunsThePlantedWord) {
    const ExecCase kCases[] = {
        {{"sh", "-c", "ping -c 1 x;planted"}, true},
        {{"/bin/sh", "-c", "planted"}, true},
        {{"bash", "-ec", "a && planted"}, true},
        {{"dash", "-e", "-c", "a|planted"}, true},
        {{"sh", "-c", "--", "a;planted"}, true},
        {{"-sh", "-c", "a;planted"}, true},
        {{"ash", "-o", "errexit", "-c", "a;planted"}, true},
        {{"busybox", "sh", "-c", "a;planted"}, true},
        {{"/usr/bin/env", "LANG=C", "sh", "-c", "a;planted"}, true},
        {{"sh", "-c", "a;planted", "name", "arg"}, true},
        // The planted word as an argument of a fixed program, or a shell
        // that reads a script, or one whose command text quotes it.
        {{"ping", "-c", "1", "x;planted"}, false},
        {{"/bin/ping", "planted"}, false},
        {{"planted"}, false},
        {{"sh", "planted"}, false},
        {{"sh", "-e", "a;planted"}, false},
        {{"sh", "-c", "echo 'a;planted'"}, false},
        {{"sh", "-c"}, false},
        {{"busybox", "ping", "-c", "a;planted"}, false},
        {{"shell", "-c", "planted"}, false},
    };
    for (const ExecCase &c : kCases) {
        std::vector<const char *> argv = c.argv;
        argv.push_back(nullptr);
        SCOPED_TRACE(std::string(argv[0]) + " " + (argv.size() > 2 ? argv[argv.size() - 2] : ""));
        EXPECT_EQ(exec_runs_word(argv.data(), "planted"), c.runs);
    }
    const char *const empty[] = {nullptr};
    EXPECT_FALSE(exec_runs_word(empty, "planted"));
    EXPECT_FALSE(exec_runs_word(nullptr, "planted"));
}

// With the program's path given apart, the path decides what runs.
TEST(ExecRunsWord, ThePathOfTheProgramDecides) {
    struct PathCase {
        const char *path;
        std::vector<const char *> argv;
        bool runs;
    };
    const PathCase kCases[] = {
        {"/bin/sh", {"ping", "-c", "a;planted"}, true},
        {"sh", {"sh", "-c", "a;planted"}, true}, // execvp, found on PATH
        {"/bin/busybox", {"sh", "-c", "a;planted"}, true},
        {"/bin/busybox", {"busybox", "ash", "-c", "a;planted"}, true},
        {"/usr/bin/env", {"env", "sh", "-c", "a;planted"}, true},
        {nullptr, {"sh", "-c", "a;planted"}, true},
        {"/bin/ping", {"sh", "-c", "a;planted"}, false},
        {"/bin/busybox", {"ping", "-c", "a;planted"}, false},
        {"/bin/sh", {"sh", "-c", "echo planted"}, false},
    };
    for (const PathCase &c : kCases) {
        std::vector<const char *> argv = c.argv;
        argv.push_back(nullptr);
        SCOPED_TRACE(c.path != nullptr ? c.path : "(no path)");
        EXPECT_EQ(exec_runs_word(c.path, argv.data(), "planted"), c.runs);
    }
}

} // namespace
