// SPDX-License-Identifier: MIT
// The path-traversal detector: whether a form value steered a path out of
// the directory the handler put in front of it.
#include <gtest/gtest.h>

#include "path_check.h"

namespace {

using cgifuzz::judge_path;
using cgifuzz::PathVerdict;

struct PathCase {
    const char *path;
    const char *value;
    PathVerdict verdict;
};

TEST(JudgePath, ValuesThatClimbOrChooseThePathAreFlagged) {
    const PathCase kCases[] = {
        {"/etc/conf/../../etc/passwd", "../../etc/passwd", PathVerdict::climbs_above_prefix},
        {"/var/www/a/../../x", "a/../../x", PathVerdict::climbs_above_prefix},
        {"/var/www/../../../../../etc/passwd", "../../../../../etc/passwd",
         PathVerdict::climbs_above_prefix},
        {"/var/log/../shadow.log", "../shadow", PathVerdict::climbs_above_prefix},
        {"/var/log/app_../../../x", "../../../x", PathVerdict::climbs_above_prefix},
        {"/data/..", "..", PathVerdict::climbs_above_prefix},
        {"data/../../x", "../../x", PathVerdict::climbs_above_prefix},
        {"../etc/passwd", "../etc/passwd", PathVerdict::climbs_above_prefix},
        {"/etc/passwd", "/etc/passwd", PathVerdict::starts_with_absolute_value},
        {"/etc/passwd.conf", "/etc/passwd", PathVerdict::starts_with_absolute_value},
        {"/tmp/x/../y", "/tmp/x/../y", PathVerdict::starts_with_absolute_value},
    };
    for (const PathCase &c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " <- " + c.value);
        EXPECT_EQ(judge_path(c.path, c.value), c.verdict);
    }
}

TEST(JudgePath, NamesThatStayUnderTheirDirectoryAreClean) {
    const PathCase kCases[] = {
        {"/data/a/../b", "a/../b", PathVerdict::clean},
        {"/data/report.log", "report", PathVerdict::clean},
        {"/data/../data/x", "../data/x", PathVerdict::clean},
        {"/data/.", ".", PathVerdict::clean},
        {"/data/x/..", "x/..", PathVerdict::clean},
        {"/data/a..b", "a..b", PathVerdict::clean},
        {"/data/...", "...", PathVerdict::clean},
        {"/var/log/app_../../x", "../../x", PathVerdict::clean}, // app_.. is a name
        {"/www//etc/passwd", "/etc/passwd", PathVerdict::clean},
        {"/../etc/passwd", "../etc/passwd", PathVerdict::clean}, // nothing above the root
        {"notes.txt", "notes.txt", PathVerdict::clean},
        {"a/b", "a/b", PathVerdict::clean},
        // The value is not in the path, or the handler's own text climbs.
        {"/etc/conf/../x", "y", PathVerdict::clean},
        {"/etc/passwd", "../../etc/passwd", PathVerdict::clean},
        {"/www/a/../../fixed", "a", PathVerdict::clean},
        // A value of slashes, or one that only begins the handler's path.
        {"/etc/config", "/", PathVerdict::clean},
        {"/etc/config", "", PathVerdict::clean},
        {"", "x", PathVerdict::clean},
    };
    for (const PathCase &c : kCases) {
        SCOPED_TRACE(std::string(c.path) + " <- " + c.value);
        EXPECT_EQ(judge_path(c.path, c.value), c.verdict);
    }
}

TEST(JudgePath, EveryOccurrenceOfTheValueIsTried) {
    // "a" first occurs inside the fixed directory name, under which it
    // climbs nowhere; its second place is the one that leaves /data.
    EXPECT_EQ(judge_path("/data/a/../..", "a/../.."), PathVerdict::climbs_above_prefix);
    EXPECT_EQ(judge_path("/data/x/../../etc", "../.."), PathVerdict::climbs_above_prefix);
}

} // namespace
