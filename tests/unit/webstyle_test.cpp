// SPDX-License-Identifier: MIT
// The web style installer, run on real archives: made with tar from trees on
// disk, or written header by header for the hostile ones, and put on a
// seekable descriptor 0 within a request body as a host presents an upload.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMark1[] = "<!--style-begin-->";
constexpr char kMark2[] = "<!--style-end-->";
const std::string kIndex =
    std::string("<html>\n") + kMark1 + "\n<body>hello</body>\n" + kMark2 + "\n</html>\n";

// ---------------------------------------------------------------- archives

// One member of an archive written header by header.
struct Member {
    std::string name;
    char type = '0';
    std::string body;
    std::string link;
    unsigned mode = 0644;
    unsigned owner = 0;
    unsigned major = 0;
    unsigned minor = 0;
};

Member file(std::string name, std::string body, unsigned mode = 0644) {
    return {std::move(name), '0', std::move(body), "", mode};
}
Member dir(std::string name) {
    return {std::move(name), '5', "", "", 0755};
}
Member symlink(std::string name, std::string target) {
    return {std::move(name), '2', "", std::move(target), 0777};
}
Member hardlink(std::string name, std::string target) {
    return {std::move(name), '1', "", std::move(target)};
}
Member pax(std::string name, std::string records) {
    return {std::move(name), 'x', std::move(records), "", 0644};
}
Member device(std::string name, char type) {
    return {std::move(name), type, "", "", 0600, 0, 1, 3};
}

// Zero-padded octal digits filling all but the last byte of the field.
void put_octal(char *field, size_t width, unsigned long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lo", static_cast<int>(width - 1), value);
    std::memcpy(field, digits, width - 1);
}

// A ustar archive; names longer than 100 characters go into the prefix.
std::string tar_of(const std::vector<Member> &members) {
    std::string out;
    for (const Member &m : members) {
        char h[512] = {};
        std::string name = m.name;
        std::string prefix;
        if (name.size() > 100) {
            size_t cut = name.rfind('/', 155);
            prefix = name.substr(0, cut);
            name = name.substr(cut + 1);
        }
        std::memcpy(h, name.data(), name.size());
        put_octal(h + 100, 8, m.mode);
        put_octal(h + 108, 8, m.owner);
        put_octal(h + 116, 8, m.owner);
        put_octal(h + 124, 12, m.body.size());
        put_octal(h + 136, 12, 1700000000);
        h[156] = m.type;
        std::memcpy(h + 157, m.link.data(), m.link.size());
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        if (m.owner == 0) { // tar prefers an owner's name to the number
            std::memcpy(h + 265, "root", 4);
            std::memcpy(h + 297, "root", 4);
        }
        put_octal(h + 329, 8, m.major);
        put_octal(h + 337, 8, m.minor);
        std::memcpy(h + 345, prefix.data(), prefix.size());
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) {
            sum += c;
        }
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, sizeof h);
        out += m.body;
        out.append((512 - m.body.size() % 512) % 512, '\0');
    }
    out.append(1024, '\0');
    return out;
}

// The archive with the checksum of the member named `name` written as some
// old tars did: a NUL, then the digits. tar reads past that NUL.
std::string nul_led_checksum(std::string archive, const std::string &name) {
    for (size_t at = 0; at + 512 <= archive.size(); at += 512) {
        if (archive.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
            unsigned sum =
                static_cast<unsigned>(std::stoul(archive.substr(at + 148, 6), nullptr, 8));
            char field[9];
            std::snprintf(field, sizeof field, "%c%06o", '\0', sum);
            archive.replace(at + 148, 8, field, 8);
            return archive;
        }
    }
    ADD_FAILURE() << "no member " << name;
    return archive;
}

std::string gzip(const std::string &bytes) {
    cgitest::Run run = cgitest::run_program({"/bin/gzip", "-c", "-n"}, bytes);
    EXPECT_EQ(run.status, 0);
    return run.out;
}

// One record of a pax extended header: "LENGTH key=value\n", where the
// length counts the whole record, its own digits included.
std::string pax_record(const std::string &key, const std::string &value) {
    std::string rest = " " + key + "=" + value + "\n";
    size_t total = rest.size() + std::to_string(rest.size()).size();
    total = rest.size() + std::to_string(total).size();
    return std::to_string(total) + rest;
}

// A package whose member p/big has the size a pax header gives it (in
// `records`), and that many bytes of data, while its own header says 0.
std::string with_pax_size(const std::string &records, size_t size) {
    std::string archive = tar_of({dir("p"), file("p/index.html", kIndex),
                                  pax("p/PaxHeaders/big", records), file("p/big", "")});
    archive.resize(archive.size() - 1024); // the member's data, then the end again
    return archive + std::string((size + 511) / 512 * 512 + 1024, '\0');
}

// One upload that is two archives: a gzip stream of `compressed` whose
// header's extra field holds `plain`, an uncompressed archive whose first
// member's name begins with the bytes of that gzip header.
std::string polyglot(std::vector<Member> plain, const std::vector<Member> &compressed) {
    // gzip -n writes a 10-byte header without flags; what follows it is the
    // deflate stream and its trailer.
    std::string deflated = gzip(tar_of(compressed)).substr(10);
    plain.insert(plain.begin(), file("", "first"));
    size_t extra = tar_of(plain).size() - 12;
    EXPECT_LT(extra, 65536u);
    // Flags: FEXTRA; then mtime, extra flags, OS, and the extra field's length.
    plain[0].name = std::string("\x1f\x8b\x08\x04\x01\x01\x01\x01\x02\x03", 10) +
                    static_cast<char>(extra & 0xFF) + static_cast<char>(extra >> 8);
    std::string archive = tar_of(plain);
    EXPECT_EQ(archive.substr(0, 12), plain[0].name);
    return archive + deflated;
}

using Files = std::vector<std::pair<std::string, std::string>>;

void write_files(const fs::path &root, const Files &files) {
    for (const auto &[name, body] : files) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << body;
    }
}

// An archive made by tar itself of the top-level entries of root.
std::string tar_tree(const fs::path &root, bool compressed) {
    std::vector<std::string> argv = {
        "/bin/tar", compressed ? "-czf" : "-cf", "-", "-C", root.string(), "--"};
    for (const auto &entry : fs::directory_iterator(root)) {
        argv.push_back(entry.path().filename().string());
    }
    cgitest::Run run = cgitest::run_program(argv);
    EXPECT_EQ(run.status, 0);
    return run.out;
}

// ---------------------------------------------------------------- trees

// Every entry under a directory: a file's content, "<dir>", "-> target" for
// a link, "<special>" otherwise; one "<absent>" entry when there is none.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path &root) {
    if (!fs::exists(fs::symlink_status(root))) {
        return {{"", "<absent>"}};
    }
    Tree tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        fs::file_status st = entry.symlink_status();
        if (fs::is_symlink(st)) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(st)) {
            tree[name] = "<dir>";
        } else if (fs::is_regular_file(st)) {
            tree[name] = cgitest::read_file(entry.path()).value_or("<unreadable>");
        } else {
            tree[name] = "<special>";
        }
    }
    return tree;
}

// The names the installer makes in /tmp for a call.
bool is_installer_name(const std::string &name) {
    return name.rfind("file-", 0) == 0 || name.rfind("dir-", 0) == 0;
}

std::set<std::string> tmp_leftovers() {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator("/tmp")) {
        std::string name = entry.path().filename().string();
        if (is_installer_name(name)) {
            names.insert(name);
        }
    }
    return names;
}

// The names created in a directory that `watch` watches, since the last
// time it was read.
std::vector<std::string> names_created(int watch) {
    std::vector<std::string> names;
    alignas(inotify_event) char events[16384];
    for (ssize_t n = 0; (n = read(watch, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + n;) {
            auto *event = reinterpret_cast<inotify_event *>(at);
            names.push_back(event->len > 0 ? event->name : "");
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

// ---------------------------------------------------------------- fixture

// What one call did: its result and the names it created in /tmp.
struct Outcome {
    int result = -1;
    std::vector<std::string> created;
};

class WebStyle : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/wstest-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        live_ = root_ / "live";
        backup_ = root_ / "backup";
        outside_ = root_ / "outside";
        src_ = root_ / "src";
        for (const fs::path &p : {live_, backup_, outside_, src_}) {
            fs::create_directory(p);
        }
        write_files(live_, {{"old.html", "old page"}, {"olddir/x.css", "x"}, {".keep", "kept"}});
        write_files(backup_, {{"stale.html", "stale"}});
        write_files(outside_, {{"secret", std::string(kMark1) + kMark2}});
        saved_stdin_ = dup(0);
        before_ = tmp_leftovers();
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(inotify_add_watch(watch_, "/tmp", IN_CREATE), 0);
    }

    void TearDown() override {
        dup2(saved_stdin_, 0);
        close(saved_stdin_);
        close(watch_);
        std::set<std::string> after = tmp_leftovers();
        for (const std::string &name : after) {
            EXPECT_TRUE(before_.count(name) == 1) << "left behind: /tmp/" << name;
        }
        fs::remove_all(root_);
    }

    web_style_paths paths(const std::string &live, const std::string &backup) const {
        web_style_paths p{};
        std::snprintf(p.live_dir, sizeof p.live_dir, "%s", live.c_str());
        std::snprintf(p.backup_dir, sizeof p.backup_dir, "%s", backup.c_str());
        std::snprintf(p.mark1, sizeof p.mark1, "%s", kMark1);
        std::snprintf(p.mark2, sizeof p.mark2, "%s", kMark2);
        return p;
    }
    web_style_paths paths() const { return paths(live_.string(), backup_.string()); }

    // The body on descriptor 0: form text, the archive, a closing boundary.
    // Returns the archive's offset.
    size_t put_body(const std::string &archive) {
        const std::string head = "------boundary\r\nContent-Type: application/x-tar\r\n\r\n";
        std::string body = head + archive + "\r\n------boundary--\r\n";
        int fd = memfd_create("body", 0);
        EXPECT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
        lseek(fd, 0, SEEK_SET);
        dup2(fd, 0);
        close(fd);
        return head.size();
    }

    Outcome call(const std::string &put_file, const web_style_paths &p) {
        cgitest::Form form(put_file.c_str());
        Outcome outcome;
        outcome.result = add_web_style(0, form.get(), nullptr, &p);
        for (const std::string &name : names_created(watch_)) {
            if (is_installer_name(name)) {
                outcome.created.push_back(name);
            }
        }
        for (const std::string &name : outcome.created) {
            EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/" + name))) << name;
        }
        return outcome;
    }

    // The archive at an offset within the body, its exact length named.
    Outcome install(const std::string &archive, const web_style_paths &p) {
        size_t offset = put_body(archive);
        return call("put_file=" + std::to_string(offset) + "," + std::to_string(archive.size()), p);
    }
    Outcome install(const std::string &archive) { return install(archive, paths()); }

    // The targets as they were before any call.
    Tree live_before() const {
        return {{".keep", "kept"},
                {"old.html", "old page"},
                {"olddir", "<dir>"},
                {"olddir/x.css", "x"}};
    }
    Tree backup_before() const { return {{"stale.html", "stale"}}; }
    void expect_targets_untouched() const {
        EXPECT_EQ(snapshot(live_), live_before());
        EXPECT_EQ(snapshot(backup_), backup_before());
    }
    // The same, without printing what the targets hold when they changed.
    bool targets_untouched() const {
        return snapshot(live_) == live_before() && snapshot(backup_) == backup_before();
    }

    fs::path root_, live_, backup_, outside_, src_;

  private:
    int saved_stdin_ = -1;
    int watch_ = -1;
    std::set<std::string> before_;
};

// The package every successful case installs, and what it puts in place.
const Files kStyle = {{"style/index.html", kIndex},
                      {"style/css/site.css", "body { color: red }"},
                      {"style/img/logo.png", std::string("\x89PNG\0\1\2", 7)},
                      {"style/.hidden", "not installed"}};
const Tree kInstalled = {{"index.html", kIndex},
                         {"css", "<dir>"},
                         {"css/site.css", "body { color: red }"},
                         {"img", "<dir>"},
                         {"img/logo.png", std::string("\x89PNG\0\1\2", 7)}};

Tree with_keep(Tree tree) {
    tree[".keep"] = "kept";
    return tree;
}

// ---------------------------------------------------------------- success

TEST_F(WebStyle, InstallsAGzipArchiveIntoBackupAndLive) {
    write_files(src_, kStyle);
    Outcome out = install(tar_tree(src_, true));
    EXPECT_EQ(out.result, 0);
    // The backup is rebuilt; the live directory keeps only its hidden entries.
    EXPECT_EQ(snapshot(backup_), kInstalled);
    EXPECT_EQ(snapshot(live_), with_keep(kInstalled));
    // The package file and the working directory share their suffix.
    ASSERT_EQ(out.created.size(), 2u);
    std::set<std::string> created(out.created.begin(), out.created.end());
    std::string suffix = out.created[0].substr(out.created[0].find('-') + 1);
    EXPECT_EQ(suffix.size(), 6u);
    EXPECT_EQ(created, (std::set<std::string>{"file-" + suffix, "dir-" + suffix}));
}

TEST_F(WebStyle, InstallsAPlainArchiveAndMakesAMissingBackup) {
    write_files(src_, kStyle);
    fs::remove_all(backup_);
    EXPECT_EQ(install(tar_tree(src_, false)).result, 0);
    EXPECT_EQ(snapshot(backup_), kInstalled);
    EXPECT_EQ(snapshot(live_), with_keep(kInstalled));
}

TEST_F(WebStyle, CopiesWhatArrivesWhenTheLengthRunsPastTheInput) {
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, false);
    int fd = memfd_create("body", 0);
    ASSERT_EQ(write(fd, archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
    dup2(fd, 0);
    close(fd);
    // The largest length accepted, far more than the body holds.
    EXPECT_EQ(call("put_file=0,2097152", paths()).result, 0);
    EXPECT_EQ(snapshot(live_), with_keep(kInstalled));
}

TEST_F(WebStyle, ReadsFromWhereInputStandsWhenItCannotSeek) {
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, true);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], archive.data(), archive.size()),
              static_cast<ssize_t>(archive.size()));
    close(pipe_fds[1]);
    dup2(pipe_fds[0], 0);
    close(pipe_fds[0]);
    EXPECT_EQ(call("put_file=777," + std::to_string(archive.size()), paths()).result, 0);
    EXPECT_EQ(snapshot(live_), with_keep(kInstalled));
}

// Offsets 2^32 away from the archive never wrap onto it, whatever the width
// of long: past the body the package is empty; below zero the seek fails and
// the copy takes the body's head, which is no archive.
TEST_F(WebStyle, OffsetsPast32BitsAreNotWrapped) {
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, true);
    const int64_t two32 = int64_t{1} << 32;
    for (int64_t offset : {two32, two32 * 2, -two32}) {
        size_t at = put_body(archive);
        std::string put_file = "put_file=" + std::to_string(offset + static_cast<int64_t>(at)) +
                               "," + std::to_string(archive.size());
        SCOPED_TRACE(put_file);
        EXPECT_EQ(call(put_file, paths()).result, 45);
        expect_targets_untouched();
    }
}

// Cases that install, written header by header.
struct Accepted {
    const char *what;
    std::vector<Member> members;
    const char *installed; // an entry of the live directory afterwards
};

TEST_F(WebStyle, AcceptsPackagesAtTheEdgesOfTheChecks) {
    const std::string long_name(100, 'n'); // "/tmp/dir-XXXXXX/" + 100 + "/index.html" fills 127
    const Accepted cases[] = {
        {"both markers on one line",
         {dir("p"), file("p/index.html", std::string("<p>") + kMark2 + kMark1 + "</p>")},
         "index.html"},
        {"markers within the first 1023 characters of a long line",
         {dir("p"), file("p/index.html", kMark1 + std::string(kMark2) + std::string(3000, 'x'))},
         "index.html"},
        {"a package name that just fits the path buffers",
         {file(long_name + "/index.html", kIndex), file(long_name + "/a", "a")},
         "a"},
        {"files and directories of the package in any depth",
         {dir("p"), file("p/index.html", kIndex), dir("p/a"), dir("p/a/b"),
          file("p/a/b/c.js", "c")},
         "a/b/c.js"},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(live_);
        fs::create_directory(live_);
        EXPECT_EQ(install(tar_of(c.members)).result, 0);
        EXPECT_TRUE(fs::exists(live_ / c.installed));
        EXPECT_TRUE(fs::exists(backup_ / c.installed));
    }
}

TEST_F(WebStyle, TakesTheFirstCandidateInDirectoryOrder) {
    std::string archive =
        tar_of({dir("one"), file("one/index.html", kIndex), file("one/from", "one"), dir("two"),
                file("two/index.html", kIndex), file("two/from", "two")});
    // The order the file system gives these names, seen in an extraction of
    // the same archive.
    fs::path probe = root_ / "probe";
    fs::create_directory(probe);
    ASSERT_EQ(cgitest::run_program({"/bin/tar", "-xf", "-", "-C", probe.string()}, archive).status,
              0);
    std::string first;
    DIR *d = opendir(probe.c_str());
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != '.' && first.empty()) {
            first = e->d_name;
        }
    }
    closedir(d);

    EXPECT_EQ(install(archive).result, 0);
    EXPECT_EQ(cgitest::read_file(live_ / "from"), first);
    EXPECT_EQ(cgitest::read_file(backup_ / "from"), first);
}

TEST_F(WebStyle, PassesEveryNameAsOneArgument) {
    // Relative targets beginning with '-' reach rm, mkdir and cp as operands.
    const std::string pkg = "-rf $(touch pwned) `touch pwned2`; touch pwned3 'q\" &";
    const Files names = {{"-R", "r"},         {"--help", "h"},    {"a b", "ab"},
                         {"semi;colon", "s"}, {"quo'te\"s", "q"}, {"$(touch pwned4)", "d"}};
    std::vector<Member> members = {dir(pkg), file(pkg + "/index.html", kIndex)};
    for (const auto &[name, body] : names) {
        members.push_back(file(pkg + "/" + name, body));
    }
    fs::path cwd = fs::current_path();
    fs::current_path(root_);
    fs::create_directory("-live");
    write_files("-live", {{"-f", "old"}, {"--version", "old"}});

    Outcome out = install(tar_of(members), paths("-live", "-backup"));
    fs::current_path(cwd);

    EXPECT_EQ(out.result, 0);
    for (const fs::path &target : {root_ / "-live", root_ / "-backup"}) {
        SCOPED_TRACE(target.string());
        Tree tree = snapshot(target);
        EXPECT_EQ(tree.count("-f") + tree.count("--version"), 0u);
        EXPECT_EQ(tree["index.html"], kIndex);
        for (const auto &[name, body] : names) {
            EXPECT_EQ(tree[name], body) << name;
        }
    }
    for (const auto &entry : fs::recursive_directory_iterator(root_)) {
        EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0), std::string::npos)
            << entry.path();
    }
}

// ---------------------------------------------------------------- refusals

TEST_F(WebStyle, RefusesAMissingOrBadPutFileBeforeCreatingAnything) {
    const struct {
        const char *form;
        int result;
    } cases[] = {
        {"other=0,10", 2},
        {"put_file=", 2},
        {"put_file=100", 2},     // no comma: no length named
        {"put_file=0,10%3C", 2}, // refused for a special character
        {"put_file=0,2097153", 12},
        {"put_file=0,-1", 12},
        // Past 32 bits is over the limit whatever the width of long, never
        // wrapped to a small length.
        {"put_file=0,2147483648", 12},
        {"put_file=0,4294967296", 12},
        {"put_file=0,4294967297", 12},
        {"put_file=0,-4294967295", 12},
        {"put_file=0,99999999999999999999999", 12},
    };
    write_files(src_, kStyle);
    put_body(tar_tree(src_, true));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        fcntl(1, F_SETFD, 0);
        Outcome out = call(c.form, paths());
        EXPECT_EQ(out.result, c.result);
        EXPECT_TRUE(out.created.empty());
        EXPECT_NE(fcntl(1, F_GETFD) & FD_CLOEXEC, 0);
        expect_targets_untouched();
    }
}

TEST_F(WebStyle, RefusesARecordWhoseTextsAreNotTerminated) {
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, true);
    web_style_paths p = paths();
    std::memset(p.mark2, 'm', sizeof p.mark2);
    Outcome out = install(archive, p);
    EXPECT_EQ(out.result, 45);
    EXPECT_TRUE(out.created.empty());
    EXPECT_EQ(add_web_style(0, cgitest::Form("put_file=0,1").get(), nullptr, nullptr), 45);
    expect_targets_untouched();
}

// Uploads that are not an installable package: 45, targets untouched.
struct Refused {
    const char *what;
    std::string upload;
};

std::string long_line_split_marker() {
    // fgets takes 1023 characters a piece; the marker straddles the cut.
    std::string line = std::string(kMark1) + "\n" + std::string(1020, 'x') + kMark2 + "\n";
    return line;
}

TEST_F(WebStyle, RefusesUploadsThatHoldNoQualifyingPackage) {
    std::string truncated =
        tar_of({dir("p"), file("p/index.html", kIndex), file("p/big", std::string(8000, 'b'))});
    truncated.resize(3 * 512 + 1000);
    const Refused cases[] = {
        {"an empty upload", ""},
        {"bytes that are no archive", std::string(4000, 'z')},
        {"index.html at the top level", tar_of({file("index.html", kIndex)})},
        {"only a hidden directory holds index.html",
         tar_of({dir(".p"), file(".p/index.html", kIndex)})},
        {"index.html two levels down",
         tar_of({dir("a"), dir("a/b"), file("a/b/index.html", kIndex)})},
        {"index.html is a directory", tar_of({dir("p"), dir("p/index.html")})},
        {"only the first marker", tar_of({dir("p"), file("p/index.html", kMark1)})},
        {"only the second marker", gzip(tar_of({dir("p"), file("p/index.html", kMark2)}))},
        {"a marker split by the line buffer",
         tar_of({dir("p"), file("p/index.html", long_line_split_marker())})},
        {"a package path too long for the buffers",
         tar_of({file(std::string(101, 'n') + "/index.html", kIndex)})},
        {"an archive cut short", truncated},
        {"a gzip stream cut short",
         gzip(tar_of({dir("p"), file("p/index.html", kIndex)})).substr(0, 40)},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = install(c.upload);
        EXPECT_EQ(out.result, 45);
        EXPECT_EQ(out.created.size(), 2u);
        expect_targets_untouched();
    }
}

TEST_F(WebStyle, RefusesArchivesThatReachOutsideOrHoldSpecialFiles) {
    const std::string out_dir = outside_.string();
    // The working directory is /tmp/dir-XXXXXX, so "../" from it is /tmp.
    const std::string up = "../" + root_.filename().string() + "/outside/";
    auto package = [](std::vector<Member> extra) {
        std::vector<Member> members = {dir("p"), file("p/index.html", kIndex)};
        members.insert(members.end(), extra.begin(), extra.end());
        return tar_of(members);
    };
    const Refused cases[] = {
        {"a link to a system file", package({symlink("p/passwd", "/etc/passwd")})},
        {"a relative link upwards", package({symlink("p/up", "../../..")})},
        {"a link deep inside", package({dir("p/a"), dir("p/a/b"), symlink("p/a/b/l", "/")})},
        {"a hidden link", package({symlink("p/.l", "/etc")})},
        {"index.html a link to a file with the markers",
         tar_of({dir("p"), symlink("p/index.html", out_dir + "/secret")})},
        {"a link to a directory written through",
         package({symlink("p/d", out_dir), file("p/d/pwned", "x")})},
        {"a character device", package({device("p/null", '3')})},
        {"a block device", package({device("p/disk", '4')})},
        {"a FIFO", package({device("p/fifo", '6')})},
        {"index.html a FIFO", tar_of({dir("p"), device("p/index.html", '6')})},
        {"a hard link to an absolute path", package({hardlink("p/leak", out_dir + "/secret")})},
        {"a hard link upwards", package({hardlink("p/leak", up + "secret")})},
        {"a member upwards", package({file(up + "pwned", "x")})},
        {"a member upwards through the package", package({file("p/../" + up + "pwned", "x")})},
        {"a gzip-compressed link", gzip(package({symlink("p/passwd", "/etc/passwd")}))},
    };
    const Tree outside_before = snapshot(outside_);
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(c.upload).result, 45);
        expect_targets_untouched();
        EXPECT_EQ(snapshot(outside_), outside_before);
    }
}

TEST_F(WebStyle, KeepsAbsoluteMemberNamesInsideTheWorkingDirectory) {
    const std::string absolute = outside_.string() + "/pwned";
    const Tree outside_before = snapshot(outside_);
    EXPECT_EQ(install(tar_of({file(absolute, "x"), dir("p"), file("p/index.html", kIndex)})).result,
              0);
    EXPECT_EQ(snapshot(outside_), outside_before);
    EXPECT_EQ(snapshot(live_), with_keep({{"index.html", kIndex}}));
}

// The gzip reading leaves a link p/d to the outside and then fails on a hard
// link to a missing member; the plain reading of the same file would then
// write p/d/pwned through that link.
TEST_F(WebStyle, NothingOfAFailedAttemptSurvivesIntoTheNext) {
    const std::string upload =
        polyglot({dir("p"), file("p/index.html", kIndex), file("p/d/pwned", "x")},
                 {dir("p"), symlink("p/d", outside_.string()), hardlink("p/h", "p/missing")});
    ASSERT_EQ(cgitest::run_program({"/bin/gzip", "-t"}, upload).status, 0);
    const Tree outside_before = snapshot(outside_);
    EXPECT_EQ(install(upload).result, 0);
    EXPECT_EQ(snapshot(outside_), outside_before);
    EXPECT_EQ(snapshot(live_),
              with_keep({{"index.html", kIndex}, {"d", "<dir>"}, {"d/pwned", "x"}}));
}

// The archive is read before tar runs: anything tar would not unpack as a
// file or a directory is refused wherever it stands, and so is whatever
// could make tar write more than the headers show.
TEST_F(WebStyle, RefusesWhatTarWouldNotUnpackAsFilesOrDirectories) {
    const std::vector<Member> style = {dir("p"), file("p/index.html", kIndex)};
    auto with = [&style](std::vector<Member> extra) {
        std::vector<Member> members = style;
        members.insert(members.end(), extra.begin(), extra.end());
        return tar_of(members);
    };
    Member sparse = file("p/sparse", "data");
    sparse.type = 'S';
    Member vendor = file("p/vendor", "data");
    vendor.type = 'Z';
    const Refused cases[] = {
        {"a link outside the package", with({symlink("top", "/etc")})},
        {"a link whose checksum begins with a NUL",
         nul_led_checksum(with({symlink("top", "/etc")}), "top")},
        {"a sparse file", with({sparse})},
        {"a sparse file by pax records",
         with({pax("p/PaxHeaders/s", pax_record("GNU.sparse.size", "99999999")), file("p/s", "")})},
        {"a size by a pax record with a tab before its key",
         with_pax_size("13\tsize=1000\n", 1000)},
        {"a size for every member",
         with({{"g", 'g', pax_record("size", "1000"), "", 0644}, file("p/a", "")})},
        {"a type tar unpacks as a file by guess", with({vendor})},
        // Headers inside a member's data count as headers: the link in a
        // stored archive refuses the upload.
        {"a stored archive that holds a link",
         with({file("p/stored.tar", tar_of({symlink("l", "/etc")}))})},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(c.upload).result, 45);
        expect_targets_untouched();
    }
    // Extended headers that only name or describe members are taken, as
    // archivers write them for long or non-ASCII names and attributes.
    EXPECT_EQ(
        install(gzip(with({pax("p/PaxHeaders/n", pax_record("path", "p/" + std::string(120, 'n')) +
                                                     pax_record("SCHILY.xattr.user.a", "b")),
                           file("p/n", "long name")})))
            .result,
        0);
    EXPECT_EQ(cgitest::read_file(live_ / std::string(120, 'n')), "long name");
}

TEST_F(WebStyle, ThePlainAttemptTakesNoOtherCompression) {
    write_files(src_, kStyle);
    const struct {
        const char *what;
        const char *option;
    } cases[] = {{"xz", "-J"}, {"bzip2", "-j"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {"/bin/tar", c.option,      "-cf",  "-",
                                         "-C",       src_.string(), "style"};
        cgitest::Run archive = cgitest::run_program(argv);
        ASSERT_EQ(archive.status, 0);
        EXPECT_EQ(install(archive.out).result, 45);
        expect_targets_untouched();
    }
}

// Pages of a web style are a few MiB at most; more, or more members, is
// refused before the first copy, and nothing of it stays in /tmp.
TEST_F(WebStyle, RefusesArchivesThatUnpackPastTheBounds) {
    constexpr size_t kMiB = 1024 * 1024;
    auto many = [](size_t files) {
        std::vector<Member> members = {dir("p"), file("p/index.html", kIndex)};
        for (size_t i = 0; i < files; ++i) {
            members.push_back(file("p/f" + std::to_string(i), ""));
        }
        return members;
    };
    constexpr size_t kAnnounced = 17000000;
    const std::string announced =
        with_pax_size(pax_record("size", std::to_string(kAnnounced)), kAnnounced);
    const Refused cases[] = {
        {"one byte more than 16 MiB",
         gzip(tar_of({dir("p"), file("p/index.html", kIndex),
                      file("p/big", std::string(16 * kMiB - kIndex.size() + 1, 'z'))}))},
        {"4,097 members", gzip(tar_of(many(4095)))},
        {"a size from a pax header", gzip(announced)},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(c.upload).result, 45);
        EXPECT_TRUE(targets_untouched());
    }
    const Refused accepted[] = {
        {"exactly 16 MiB",
         gzip(tar_of({dir("p"), file("p/index.html", kIndex),
                      file("p/big", std::string(16 * kMiB - kIndex.size(), 'z'))}))},
        {"4,096 members", gzip(tar_of(many(4094)))},
    };
    for (const Refused &c : accepted) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(install(c.upload).result, 0);
    }
}

// Run without root, a directory without owner rights that holds a file
// stops rm; the working directory must go all the same.
TEST_F(WebStyle, RemovesTheWorkingDirectoryWhoeverRunsTheModule) {
    Member locked = dir("p/locked");
    locked.mode = 0;
    const std::string archive =
        tar_of({dir("p"), file("p/index.html", kIndex), locked, file("p/locked/f", "f")});
    const std::string put_file =
        "put_file=" + std::to_string(put_body(archive)) + "," + std::to_string(archive.size());
    const web_style_paths p = paths();
    cgitest::ChildRun run = cgitest::run_in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return std::string("cannot drop root");
        }
        cgitest::Form form(put_file.c_str());
        std::string out = std::to_string(add_web_style(0, form.get(), nullptr, &p));
        for (const std::string &name : tmp_leftovers()) {
            out += " left: " + name;
        }
        return out;
    });
    EXPECT_EQ(run.out, "45");
}

// ---------------------------------------------------------------- failures

TEST_F(WebStyle, FailsWhenTheUploadCannotBeRead) {
    write_files(src_, kStyle);
    put_body(tar_tree(src_, true));
    int directory = open("/tmp", O_RDONLY | O_DIRECTORY);
    dup2(directory, 0);
    close(directory);
    Outcome out = call("put_file=0,100", paths());
    EXPECT_EQ(out.result, 45);
    EXPECT_EQ(out.created.size(), 1u);
    expect_targets_untouched();
}

TEST_F(WebStyle, ReportsAFailedWriteOnStandardError) {
    std::string archive =
        tar_of({dir("p"), file("p/index.html", kIndex), file("p/big", std::string(20000, 'b'))});
    size_t offset = put_body(archive);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStderr();
    Outcome out =
        call("put_file=" + std::to_string(offset) + "," + std::to_string(archive.size()), paths());
    std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(out.result, 45);
    EXPECT_EQ(out.created.size(), 1u);
    int fd = -1;
    char end = 0;
    EXPECT_EQ(std::sscanf(err.c_str(), "write err!fp=%d%c", &fd, &end), 2) << err;
    EXPECT_GT(fd, 2);
    EXPECT_EQ(err, "write err!fp=" + std::to_string(fd) + "\n");
    expect_targets_untouched();
}

TEST_F(WebStyle, LeavesLiveUntouchedWhenTheBackupCannotBeMade) {
    write_files(src_, kStyle);
    write_files(root_, {{"plain-file", "f"}});
    Outcome out = install(tar_tree(src_, true),
                          paths(live_.string(), (root_ / "plain-file/backup").string()));
    EXPECT_EQ(out.result, 45);
    EXPECT_EQ(snapshot(live_), live_before());
}

TEST_F(WebStyle, KeepsTheWholePackageInTheBackupWhenLiveIsMissing) {
    write_files(src_, {{"p/index.html", kIndex}});
    fs::path missing = root_ / "missing";
    Outcome out = install(tar_tree(src_, true), paths(missing.string(), backup_.string()));
    EXPECT_EQ(out.result, 45);
    EXPECT_EQ(snapshot(backup_), (Tree{{"index.html", kIndex}}));
    // A lone entry is never copied in the live directory's place.
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
}

// Tools of the test's own, earlier on the search path, that log how they
// were started and then do the work or fail as told.
class WebStyleTools : public WebStyle {
  protected:
    void SetUp() override {
        WebStyle::SetUp();
        bin_ = root_ / "bin";
        log_ = root_ / "tools.log";
        fs::create_directory(bin_);
        saved_path_ = std::getenv("PATH");
        setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        WebStyle::TearDown();
    }
    // A tool that logs its name, its descriptor 1 and the mode of the
    // directory after -C, then runs `then`.
    void tool(const std::string &name, const std::string &then) {
        std::ofstream script(bin_ / name);
        script << "#!/bin/sh\n"
               << "echo \"" << name << " fd1=$(/bin/readlink /proc/$$/fd/1)\" >> '" << log_.string()
               << "'\n"
               << "prev=; for a; do [ \"$prev\" = -C ] && /bin/stat -c 'dir=%a' \"$a\" >> '"
               << log_.string() << "'; prev=$a; done\n"
               << then << "\n";
        script.close();
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    std::string log() const { return cgitest::read_file(log_).value_or(""); }

    fs::path bin_, log_;
    std::string saved_path_;
};

TEST_F(WebStyleTools, StartsToolsWithNullOutputInAPrivateDirectory) {
    for (const char *name : {"tar", "rm", "mkdir", "cp"}) {
        tool(name, std::string("exec /bin/") + name + " \"$@\"");
    }
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, true);
    // Even with descriptor 1 closed, no tool finds a free slot 1 to write into.
    int saved_stdout = dup(1);
    close(1);
    Outcome out = install(archive);
    dup2(saved_stdout, 1);
    close(saved_stdout);

    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(snapshot(live_), with_keep(kInstalled));
    EXPECT_EQ(log(), "tar fd1=/dev/null\ndir=700\n"
                     "rm fd1=/dev/null\nmkdir fd1=/dev/null\ncp fd1=/dev/null\n"
                     "rm fd1=/dev/null\ncp fd1=/dev/null\nrm fd1=/dev/null\n");
}

// Whatever the host leaves open (the client connection on 31, the body on
// 0, a descriptor of its own), a started program finds /dev/null on 0 and
// 1, the module's standard error on 2, and nothing else; only the gzip run
// that the module reads has a pipe on 1. And whatever the host blocks or
// ignores (main itself blocks SIGPIPE), it starts with no signal blocked or
// ignored.
TEST_F(WebStyleTools, StartsToolsWithNoDescriptorButTheirStandardOnes) {
#ifdef CGI_FD_PROBE_UNSTARTABLE
    GTEST_SKIP() << "the probe is built for another processor; the native runs check this";
#endif
    for (const char *name : {"tar", "gzip", "rm", "mkdir", "cp"}) {
        fs::create_symlink(FD_PROBE_PATH, bin_ / name);
    }
    setenv("CGI_FD_PROBE_LOG", log_.c_str(), 1);
    cgitest::ClientConnection client;
    int host_own = open("/dev/zero", O_RDONLY);
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, &saved_mask);
    auto saved_hup = signal(SIGHUP, SIG_IGN);
    write_files(src_, kStyle);
    Outcome out = install(tar_tree(src_, true));
    signal(SIGHUP, saved_hup);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    close(host_own);
    unsetenv("CGI_FD_PROBE_LOG");
    EXPECT_EQ(out.result, 0);

    char err[256] = {};
    ASSERT_GT(readlink("/proc/self/fd/2", err, sizeof err - 1), 0);
    const std::string standard = "| 0=/dev/null 1=/dev/null 2=" + std::string(err) +
                                 " | SigBlk=0000000000000000 SigIgn=0000000000000000";
    std::istringstream lines(log());
    std::string line;
    std::set<std::string> seen;
    while (std::getline(lines, line)) {
        std::string program = line.substr(0, line.find(' '));
        std::string fds = line.substr(line.find('|'));
        if (program == "gzip" && line.find(" -- ") == std::string::npos) {
            continue; // tar's own gzip has what tar gives it
        }
        seen.insert(program);
        if (program == "gzip") {
            size_t pipe = fds.find("1=pipe:[");
            ASSERT_NE(pipe, std::string::npos) << line;
            fds.replace(pipe + 2, fds.find(']', pipe) - pipe - 1, "/dev/null");
        }
        // glibc's posix_spawn leaves its two internal signals (32 and 33)
        // ignored in every child; the child's glibc takes them back.
        size_t ignored = fds.find("SigIgn=");
        ASSERT_NE(ignored, std::string::npos) << line;
        uint64_t mask = std::stoull(fds.substr(ignored + 7), nullptr, 16) & ~0x180000000ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(mask));
        fds.replace(ignored + 7, 16, hex);
        EXPECT_EQ(fds, standard) << line;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"tar", "gzip", "rm", "mkdir", "cp"}));
}

TEST_F(WebStyleTools, ExtractsAndInstallsNoOwnerOrSpecialBitsFromTheArchive) {
    // cp logs the extracted files as it finds them.
    tool("cp", "for a; do case \"$a\" in */tool.cgi|*/shared) /bin/stat -c '%a %u' \"$a\" >> '" +
                   log_.string() + "';; esac; done; exec /bin/cp \"$@\"");
    Member setuid = file("p/tool.cgi", "#!/bin/sh\n", 06755);
    setuid.owner = 4242;
    Member group_dir = dir("p/shared");
    group_dir.mode = 02775;
    group_dir.owner = 4242;
    ASSERT_EQ(install(tar_of({dir("p"), file("p/index.html", kIndex), setuid, group_dir})).result,
              0);
    for (const fs::path &installed :
         {live_ / "tool.cgi", backup_ / "tool.cgi", live_ / "shared", backup_ / "shared"}) {
        struct stat st {};
        ASSERT_EQ(lstat(installed.c_str(), &st), 0) << installed;
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << installed;
        EXPECT_EQ(st.st_uid, getuid()) << installed;
    }
    std::string extracted = "755 0\n755 0\n";
    EXPECT_EQ(log(), "cp fd1=/dev/null\n" + extracted + "cp fd1=/dev/null\n" + extracted);
}

TEST_F(WebStyleTools, JudgesEveryToolByItsExit) {
    const Tree empty;
    const Tree keep_only = {{".keep", "kept"}};
    const struct {
        const char *what;
        const char *tar;
        const char *cp; // CHOSEN stands for the one target it fails for
        const char *chosen;
        Tree backup;
        Tree live;
    } cases[] = {
        {"tar killed by a signal", "kill -9 $$", "exec /bin/cp \"$@\"", "", backup_before(),
         live_before()},
        {"tar ends with 1 after extracting", "/bin/tar \"$@\"; exit 1", "exec /bin/cp \"$@\"", "",
         backup_before(), live_before()},
        {"cp fails into the backup", "exec /bin/tar \"$@\"", "exit 1", "", empty, live_before()},
        {"cp fails into live", "exec /bin/tar \"$@\"",
         "for last; do :; done; [ \"$last\" = CHOSEN ] && exit 1; exec /bin/cp \"$@\"", "live",
         kInstalled, keep_only},
    };
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(live_);
        fs::remove_all(backup_);
        write_files(live_, {{"old.html", "old page"}, {"olddir/x.css", "x"}, {".keep", "kept"}});
        write_files(backup_, {{"stale.html", "stale"}});
        std::string cp = c.cp;
        if (size_t at = cp.find("CHOSEN"); at != std::string::npos) {
            cp.replace(at, 6, "'" + (root_ / c.chosen).string() + "'");
        }
        tool("tar", c.tar);
        tool("cp", cp);
        EXPECT_EQ(install(archive).result, 45);
        EXPECT_EQ(snapshot(backup_), c.backup);
        EXPECT_EQ(snapshot(live_), c.live);
    }
}

TEST_F(WebStyleTools, FailsWhenAToolCannotBeStarted) {
    tool("rm", "exec /bin/rm \"$@\"");
    write_files(src_, kStyle);
    std::string archive = tar_tree(src_, true);
    setenv("PATH", bin_.string().c_str(), 1); // rm alone on the path
    EXPECT_EQ(install(archive).result, 45);
    setenv("PATH", saved_path_.c_str(), 1);
    expect_targets_untouched();
}

// ---------------------------------------------------------------- uploads at once

// Style k: many pages whose names every style shares, each with the
// style's own text, and one file of its own, so that any mixture shows.
Files numbered_style(int k, int pages) {
    const std::string tag = "style " + std::to_string(k);
    Files files = {{"s/index.html", kIndex + "<!--" + tag + "-->\n"},
                   {"s/only-" + std::to_string(k) + "/mark.css", tag}};
    for (int i = 0; i < pages; ++i) {
        files.push_back(
            {"s/page" + std::to_string(i) + ".html", tag + " page " + std::to_string(i)});
    }
    return files;
}

Tree installed_tree(const Files &files) {
    Tree tree;
    for (const auto &[name, body] : files) {
        fs::path rel = fs::path(name).lexically_relative("s");
        for (fs::path up = rel.parent_path(); !up.empty(); up = up.parent_path()) {
            tree[up.string()] = "<dir>";
        }
        tree[rel.string()] = body;
    }
    return tree;
}

// A child process that installs `archive` from a body of its own on
// descriptor 0 once the pipe `start` is closed, and exits with the result.
pid_t start_install(const std::string &archive, const web_style_paths &p, const int (&start)[2]) {
    const std::string head = "--b\r\n\r\n";
    const std::string body = head + archive + "\r\n--b--\r\n";
    const std::string put_file =
        "put_file=" + std::to_string(head.size()) + "," + std::to_string(archive.size());
    pid_t pid = fork();
    if (pid == 0) {
        int fd = memfd_create("body", 0);
        if (fd < 0 || write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()) ||
            lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, 0) != 0) {
            _exit(100);
        }
        char go = 0;
        if (start[1] >= 0 && (close(start[1]) != 0 || read(start[0], &go, 1) != 0)) {
            _exit(101);
        }
        cgitest::Form form(put_file.c_str());
        _exit(add_web_style(0, form.get(), nullptr, &p));
    }
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Uploads of different styles started together: each call gives 0, and
// afterwards both directories hold one and the same style whole (the last
// one to install), never pages of two.
TEST_F(WebStyle, UploadsAtOnceLeaveOneWholeStyleInBothDirectories) {
    constexpr int kStyles = 6;
    constexpr int kRounds = 3;
    std::vector<std::string> archives;
    std::vector<Tree> trees;
    for (int k = 0; k < kStyles; ++k) {
        fs::path tree = root_ / ("tree" + std::to_string(k));
        Files files = numbered_style(k, 150);
        write_files(tree, files);
        archives.push_back(tar_tree(tree, true));
        trees.push_back(installed_tree(files));
    }
    const web_style_paths p = paths();
    // Taking turns needs no file in /tmp: the calls make only their own.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, "/tmp", IN_CREATE), 0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> pids;
        for (const std::string &archive : archives) {
            pids.push_back(start_install(archive, p, start));
        }
        close(start[0]);
        close(start[1]); // every child reads the end of input at once
        for (size_t k = 0; k < pids.size(); ++k) {
            EXPECT_EQ(exit_code(pids[k]), 0) << "style " << k;
        }
        Tree backup = snapshot(backup_);
        Tree live = snapshot(live_);
        live.erase(".keep");
        int whole = -1;
        for (int k = 0; k < kStyles; ++k) {
            whole = backup == trees[k] ? k : whole;
        }
        EXPECT_NE(whole, -1) << "the backup holds no one style whole";
        EXPECT_EQ(live, whole >= 0 ? trees[whole] : Tree{}) << "live differs from the backup";
        if (HasFailure()) {
            break;
        }
    }
    for (const std::string &name : names_created(watch)) {
        EXPECT_TRUE(is_installer_name(name)) << "made in /tmp: " << name;
    }
    close(watch);
}

// While another install holds the live directory, a call waits without
// touching either directory, and installs when the lock is given up.
TEST_F(WebStyle, WaitsForTheInstallThatHoldsTheLiveDirectory) {
    write_files(src_, kStyle);
    const std::string archive = tar_tree(src_, true);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    const pid_t pid = start_install(archive, paths(), start);
    // Taken after the fork, so that the child holds no descriptor of it.
    int held = open(live_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(flock(held, LOCK_EX), 0);
    close(start[0]);
    close(start[1]);
    // The kernel lists a waiter for a lock as "-> FLOCK ... PID ...".
    const std::string waiter = " " + std::to_string(pid) + " ";
    bool waiting = false;
    for (int tries = 0; tries < 2000 && !waiting; ++tries) {
        std::istringstream locks(cgitest::read_file("/proc/locks").value_or(""));
        for (std::string line; std::getline(locks, line);) {
            waiting = waiting || (line.find("-> FLOCK") != std::string::npos &&
                                  line.find(waiter) != std::string::npos);
        }
        int status = 0;
        if (!waiting && waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "the call ended while the live directory was locked";
            close(held);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting);
    expect_targets_untouched();
    close(held);
    EXPECT_EQ(exit_code(pid), 0);
    EXPECT_EQ(snapshot(backup_), kInstalled);
    EXPECT_EQ(snapshot(live_), with_keep(kInstalled));
}

// ---------------------------------------------------------------- cgi-call

TEST_F(WebStyle, SetStyleCgiInstallsAnUploadAndAnswersWithTheResult) {
    write_files(src_, {{"p/index.html", "<!--web-style-->\n<!--web-style-end-->\n"},
                       {"p/site.css", "css"}});
    fs::path upload = root_ / "style.tgz";
    std::ofstream(upload, std::ios::binary) << tar_tree(src_, true);
    const std::vector<std::string> call = {CGI_CALL_PATH, "--style-live", live_.string(),
                                           "--style-backup", backup_.string()};
    auto with = [&call](std::vector<std::string> more) {
        std::vector<std::string> argv = call;
        argv.insert(argv.end(), more.begin(), more.end());
        return cgitest::run_program(argv);
    };
    const std::string reply = std::string(cgitest::kStatusLine) + std::string(cgitest::kHeader);

    cgitest::Run run = with({"--upload", upload.string(), "/cgi-bin/set_style.cgi"});
    EXPECT_BYTES(run.out, reply + R"({"err_no":"0","err_msg":"SUCCESS"})");
    EXPECT_EQ(snapshot(live_),
              with_keep({{"index.html", "<!--web-style-->\n<!--web-style-end-->\n"},
                         {"site.css", "css"}}));

    run = with({"/cgi-bin/set_style.cgi", "other=1"});
    EXPECT_BYTES(run.out, reply + R"({"err_no":"2","err_msg":"parameter is null"})");
}

} // namespace
