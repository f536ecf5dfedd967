// SPDX-License-Identifier: MIT
// cgi-host's and func-statd's readers of outside input: multipart uploads,
// the users file, request framing, the usage report stream, and outside
// texts in log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framing.h"
#include "harness.h"
#include "log_text.h"
#include "multipart.h"
#include "report.h"
#include "users.h"

namespace {

using cgihost::check_framing;
using cgihost::Header;
using cgihost::multipart_boundary;
using cgihost::parse_users;
using cgihost::split_multipart;
using cgitest::usage_report;

TEST(Multipart, BoundaryComesFromAFormDataContentType) {
    const struct {
        const char *content_type;
        const char *boundary; // null: none
    } cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryx7", "----WebKitFormBoundaryx7"},
        {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; boundary=xyz", "xyz"},
        {"multipart/form-data", nullptr},
        {"multipart/form-data; boundary=", nullptr},
        {"multipart/form-data; boundary=\"unclosed", nullptr},
        {"multipart/form-data; boundary=\"ends in space \"", nullptr},
        {"multipart/form-data; boundary=bad\"quote", nullptr},
        {"multipart/mixed; boundary=xyz", nullptr},
        {"application/x-www-form-urlencoded", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content_type);
        auto boundary = multipart_boundary(c.content_type);
        ASSERT_EQ(boundary.has_value(), c.boundary != nullptr);
        if (boundary) {
            EXPECT_EQ(*boundary, c.boundary);
        }
    }
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')));
    EXPECT_TRUE(cgihost::is_form_data(" Multipart/Form-Data ;boundary=x"));
    EXPECT_FALSE(cgihost::is_form_data("multipart/form-datax"));
}

TEST(Multipart, TextFieldsAndTheFilePositionGoIntoArgv1) {
    const std::string file = "\x1f\x8b binary\r\n--not-the-boundary\r\n";
    const std::string body =
        "preamble\r\n--XY\r\n"
        "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
        "a b&c=d\r\n--XY\r\n"
        "content-disposition: form-data; name=\"put_file\"\r\n\r\n"
        "0,99\r\n--XY\r\n"
        "Content-Disposition: form-data; name=\"style\"; filename=\"s.tgz\"\r\n"
        "Content-Type: application/gzip\r\n\r\n" +
        file + "\r\n--XY\r\n" +
        "Content-Disposition: form-data; name=\"second\"; filename=\"t\"\r\n"
        "\r\nignored\r\n--XY--\r\nepilogue";
    auto argv1 = split_multipart(body, "XY");
    ASSERT_TRUE(argv1);
    size_t offset = body.find(file);
    EXPECT_EQ(*argv1, "note=a%20b%26c%3Dd&put_file=" + std::to_string(offset) + "," +
                          std::to_string(file.size()));
    EXPECT_EQ(body.substr(offset, file.size()), file);
}

TEST(Multipart, EmptyPartsAndAFirstDelimiterAtTheStart) {
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n"
                             "--b\r\nContent-Disposition: form-data; name=f; filename=\"\"\r\n"
                             "\r\n\r\n--b--";
    auto argv1 = split_multipart(body, "b");
    ASSERT_TRUE(argv1);
    EXPECT_EQ(*argv1, "e=&put_file=" + std::to_string(body.size() - 7) + ",0");
    EXPECT_EQ(*split_multipart("--b--\r\n", "b"), "");
}

TEST(Multipart, TextFieldsAreCutToTheLimitAtWholeEscapesAndNames) {
    const std::string body = "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nxyz%%\r\n"
                             "--b\r\nContent-Disposition: form-data; name=b\r\n\r\n12\r\n"
                             "--b\r\nContent-Disposition: form-data; name=f; filename=s\r\n"
                             "\r\nFILE\r\n--b--";
    const std::string put_file = "put_file=" + std::to_string(body.find("FILE")) + ",4";
    const struct {
        size_t limit;
        std::string fields;
    } cases[] = {
        {SIZE_MAX, "a=xyz%25%25&b=12"},
        {16, "a=xyz%25%25&b=12"},
        {15, "a=xyz%25%25&b=1"},
        {12, "a=xyz%25%25"}, // "&b=" does not fit
        {10, "a=xyz%25"},    // nor does the next escape
        {2, "a="},
        {1, ""},
        {0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        cgihost::FieldCut cut{c.limit};
        auto argv1 = split_multipart(body, "b", &cut);
        ASSERT_TRUE(argv1);
        EXPECT_EQ(*argv1, c.fields.empty() ? put_file : c.fields + "&" + put_file);
        EXPECT_EQ(cut.encoded, 16u);
    }
}

TEST(Multipart, MalformedBodiesAreRefused) {
    const char *bodies[] = {
        "",
        "no delimiter at all",
        "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever closed",
        "--b\r\nContent-Disposition: form-data; name=\"a\"\r\nno blank line\r\n--b--",
        "--b\r\n\r\nno headers\r\n--b--",
        "--b\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n--b--",
        "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--",
        "--b\r\nContent-Disposition: form-data\r\n\r\nno name\r\n--b--",
        "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b--",
        "--b\r\nContent-Disposition: form-data; name=a\r\n"
        "Content-Disposition: form-data; name=b\r\n\r\nx\r\n--b--",
        "--bX\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--b--",
        "--b\r\nBroken header line\r\n\r\nx\r\n--b--",
        // A space before the colon, and lines that would fold into the one
        // before: a fold could carry a filename past one reader and not another.
        "--b\r\nContent-Disposition : form-data; name=a\r\n\r\nx\r\n--b--",
        "--b\r\nContent-Disposition: form-data; name=a\r\nContent-Type\t: text/plain\r\n"
        "\r\nx\r\n--b--",
        "--b\r\nContent-Disposition: form-data; name=a;\r\n filename=\"s:t\"\r\n\r\nx\r\n--b--",
        "--b\r\nContent-Disposition: form-data; name=a\r\n\tX-Note: y\r\n\r\nx\r\n--b--",
        "--b\r\n Content-Disposition: form-data; name=a\r\n\r\nx\r\n--b--",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(split_multipart(body, "b"));
    }
}

TEST(Users, ReadsEachUsersLevelAndCheckType) {
    auto file = parse_users("# comment\n\nadmin:r:8DF1055C22EF80A47EE5C9A69A095025:0:0\r\n"
                            "guest:r:39cf0ce09f93f733d8b30f0379085b59:-1:2",
                            "r");
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.users.size(), 2u);
    EXPECT_EQ(file.users[0].name, "admin");
    EXPECT_EQ(file.users[0].ha1, "8df1055c22ef80a47ee5c9a69a095025");
    EXPECT_EQ(file.users[1].perm, -1);
    EXPECT_EQ(file.users[1].check_type, 2);
}

TEST(Users, RefusesTheWholeFileForOneBadLine) {
    const std::string ha1 = "8df1055c22ef80a47ee5c9a69a095025";
    const struct {
        std::string text;
        const char *error;
    } cases[] = {
        {"", "no users"},
        {"# only a comment\n", "no users"},
        {"admin:r:" + ha1 + ":0\n", "line 1: expected NAME:REALM:HA1:PERM:CHECK_TYPE"},
        {"admin:r:" + ha1 + ":0:0:extra\n", "line 1: expected"},
        {":r:" + ha1 + ":0:0\n", "line 1: the name must be"},
        {std::string(32, 'n') + ":r:" + ha1 + ":0:0\n", "line 1: the name must be"},
        {"ad min:r:" + ha1 + ":0:0\n", "line 1: the name must be"},
        {"admin:other:" + ha1 + ":0:0\n", "line 1: the realm differs"},
        {"admin:r:" + ha1.substr(1) + ":0:0\n", "line 1: HA1 must be"},
        {"admin:r:" + ha1.substr(1) + "g:0:0\n", "line 1: HA1 must be"},
        {"admin:r:" + ha1 + ":x:0\n", "line 1: PERM and CHECK_TYPE"},
        {"admin:r:" + ha1 + ":1:2147483648\n", "line 1: PERM and CHECK_TYPE"},
        {"admin:r:" + ha1 + ":+1:0\n", "line 1: PERM and CHECK_TYPE"},
        {"admin:r:" + ha1 + ":0:0\n\nadmin:r:" + ha1 + ":1:0\n", "line 3: the name is given twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto file = parse_users(c.text, "r");
        EXPECT_EQ(file.error.substr(0, std::strlen(c.error)), c.error) << file.error;
        EXPECT_TRUE(file.users.empty());
    }
}

TEST(Framing, JudgesTheBodyLengthFromTheHeaders) {
    const struct {
        std::vector<Header> headers;
        int status;
        uint64_t length;
    } cases[] = {
        {{}, 0, 0},
        {{{"Host", "x"}, {"content-length", " 42 "}}, 0, 42},
        {{{"Content-Length", "0"}}, 0, 0},
        {{{"Content-Length", "999999999999999999"}}, 0, 999999999999999999u},
        {{{"Content-Length", "9999999999999999999"}}, 400, 0},
        {{{"Content-Length", "-1"}}, 400, 0},
        {{{"Content-Length", "1,1"}}, 400, 0},
        {{{"Content-Length", ""}}, 400, 0},
        {{{"Content-Length", "3"}, {"CONTENT-LENGTH", "3"}}, 400, 0},
        {{{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}}, 400, 0},
        {{{"transfer-encoding", "chunked"}}, 411, 0},
    };
    for (const auto &c : cases) {
        cgihost::Framing framing = check_framing(c.headers);
        EXPECT_EQ(framing.status, c.status) << framing.reason;
        EXPECT_EQ(framing.content_length, c.length);
    }
}

TEST(LogText, ClientBytesCanNeitherEndNorForgeALine) {
    // A field of a log line escapes its spaces too; a message keeps them.
    const struct {
        std::string_view text;
        const char *field;
        const char *message;
    } cases[] = {
        {"/a b", "/a\\x20b", "/a b"},
        {"x\ncgi-host: FORGED", "x\\x0Acgi-host:\\x20FORGED", "x\\x0Acgi-host: FORGED"},
        {"\r\\\x7f\xff", "\\x0D\\x5C\\x7F\\xFF", "\\x0D\\x5C\\x7F\\xFF"},
        {std::string_view("a\0b", 3), "a\\x00b", "a\\x00b"},
        {" two  spaces ", "\\x20two\\x20\\x20spaces\\x20", " two  spaces "},
    };
    for (const auto &c : cases) {
        std::string field, message;
        cgihost::append_printable(field, c.text);
        cgihost::append_message(message, c.text);
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(message, c.message);
    }
}

TEST(Reports, ReadsReportsHoweverTheBytesArrive) {
    const std::string stream = usage_report("foo.cgi", "a=1") + usage_report("bar.cgi", "");
    for (size_t step : {stream.size(), size_t{1}, size_t{5}}) {
        funcstat::ReportReader reader;
        std::vector<std::pair<std::string, uint32_t>> seen;
        for (size_t at = 0; at < stream.size(); at += step) {
            ASSERT_TRUE(
                reader.feed(std::string_view(stream).substr(at, step), [&seen](const auto &r) {
                    seen.push_back({r.name, r.body_length});
                }));
        }
        EXPECT_EQ(seen,
                  (std::vector<std::pair<std::string, uint32_t>>{{"foo.cgi", 3}, {"bar.cgi", 0}}));
        EXPECT_TRUE(reader.at_boundary());
    }
}

TEST(Reports, RefusesAnOverlongNameAndKnowsACutShortReport) {
    funcstat::ReportReader reader;
    EXPECT_FALSE(reader.feed(usage_report(std::string(256, 'n'), ""), [](const auto &) {}));
    funcstat::ReportReader cut;
    std::string whole = usage_report("foo.cgi", "a=1");
    EXPECT_TRUE(cut.feed(std::string_view(whole).substr(0, whole.size() - 1), [](const auto &) {}));
    EXPECT_FALSE(cut.at_boundary());
}

} // namespace
