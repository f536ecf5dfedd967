// SPDX-License-Identifier: MIT
// Installing an uploaded web style: the archive is cut out of the request
// body into a private file, unpacked in a private directory, checked, and
// copied into the backup directory and then the live directory. The archive
// comes from the network and the tools run as root, so every path reaches a
// tool as one argument after "--", the archive is read before tar unpacks
// it (plain files and directories only, within bounds of size and count),
// nothing is restored from it but plain files and directories, and the
// file and directory made for the call are removed on every way out.
// Calls that install into the same live directory take turns.
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <cgiruntime/response.h>
#include <cgiruntime/webstyle.h>

#include "decimal.h"
#include "webstyle/archive_scan.h"
#include "webstyle/arg_list.h"
#include "webstyle/dir_ptr.h"
#include "webstyle/remove_tree.h"
#include "webstyle/spawn.h"

static_assert(offsetof(web_style_paths, live_dir) == 0);
static_assert(offsetof(web_style_paths, backup_dir) == 128);
static_assert(offsetof(web_style_paths, mark1) == 256);
static_assert(offsetof(web_style_paths, mark2) == 320);
static_assert(sizeof(web_style_paths::live_dir) == 128);
static_assert(sizeof(web_style_paths::backup_dir) == 128);
static_assert(sizeof(web_style_paths::mark1) == 64);
static_assert(sizeof(web_style_paths::mark2) == 64);
static_assert(sizeof(web_style_paths) == 384);
static_assert(sizeof(off_t) == 8, "an upload's offset must not wrap: build with 64-bit offsets");

namespace cgi::webstyle {
namespace {

constexpr int64_t kUploadLimit = 2097152;
constexpr size_t kChunkSize = 1024;
constexpr size_t kLineSize = 1024;
constexpr size_t kPathSize = 128;
constexpr char kFileTemplate[] = "/tmp/file-XXXXXX";
constexpr char kDirPrefix[] = "/tmp/dir-";
constexpr int kWalkDescriptors = 16;

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

// Where the upload lies within the body on descriptor 0.
struct Upload {
    int64_t offset = 0;
    int64_t length = 0;
};

// Fills upload from "OFFSET,LENGTH" in the form value "put_file". Returns
// CGI_ERR_NONE, CGI_ERR_PARAMETER_NULL when the value is absent or has no
// comma (it names no length then), or CGI_ERR_OVER_RANGE when the length is
// negative or over the upload limit.
int read_upload(cgi_form *form, Upload *upload) {
    const char *value = get_form_value(form, "put_file");
    if (value == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }
    const char *comma = std::strchr(value, ',');
    if (comma == nullptr) {
        return CGI_ERR_PARAMETER_NULL;
    }
    upload->offset = read_decimal(value);
    upload->length = read_decimal(comma + 1);
    return upload->length < 0 || upload->length > kUploadLimit ? CGI_ERR_OVER_RANGE : CGI_ERR_NONE;
}

template <size_t N> bool terminated(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

bool record_is_sound(const web_style_paths *paths) {
    return paths != nullptr && terminated(paths->live_dir) && terminated(paths->backup_dir) &&
           terminated(paths->mark1) && terminated(paths->mark2);
}

// The programs started below must not write into the client's connection
// or the host's output.
void keep_stdout_from_children() {
    int flags = fcntl(1, F_GETFD);
    if (flags >= 0) {
        fcntl(1, F_SETFD, flags | FD_CLOEXEC);
    }
}

// The package file, owner-only, unlinked when the call ends.
class TempFile {
  public:
    TempFile() { std::memcpy(name_, kFileTemplate, sizeof name_); }
    ~TempFile() {
        close_file();
        if (made_) {
            unlink(name_);
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool create() {
        fd_ = mkstemp(name_);
        made_ = fd_ >= 0;
        return made_;
    }
    bool close_file() {
        int result = fd_ >= 0 ? close(fd_) : 0;
        fd_ = -1;
        return result == 0;
    }
    int fd() const { return fd_; }
    const char *name() const { return name_; }
    // The six characters that mkstemp chose.
    const char *suffix() const { return std::strchr(name_, '-') + 1; }

  private:
    char name_[sizeof kFileTemplate];
    int fd_ = -1;
    bool made_ = false;
};

// The working directory, named after the package file, owner-only, removed
// with all it holds when the call ends. A path this call did not create is
// never removed.
class WorkDir {
  public:
    WorkDir() = default;
    ~WorkDir() {
        if (made_) {
            remove_tree(path_);
        }
    }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    bool create(const char *suffix) {
        int n = std::snprintf(path_, sizeof path_, "%s%s", kDirPrefix, suffix);
        made_ = n > 0 && static_cast<size_t>(n) < sizeof path_ && mkdir(path_, 0700) == 0;
        return made_;
    }
    const char *path() const { return path_; }

  private:
    char path_[sizeof kDirPrefix + sizeof kFileTemplate];
    bool made_ = false;
};

bool write_all(int fd, const char *bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Copies at most length bytes from descriptor 0 into the package file; an
// early end of input ends the copy and keeps what arrived.
bool copy_upload(TempFile &file, int64_t length) {
    char chunk[kChunkSize];
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        ssize_t got = read(0, chunk, left < sizeof chunk ? left : sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!write_all(file.fd(), chunk, static_cast<size_t>(got))) {
            std::fprintf(stderr, "write err!fp=%d\n", file.fd());
            return false;
        }
        left -= static_cast<size_t>(got);
    }
    return file.close_file();
}

// The gzip-compressed reading of the archive: gzip's output, read as it
// comes. Acceptable when gzip decodes the whole file (tar, given the same
// file, would fail otherwise) and what it gives is.
bool gzip_stream_acceptable(const char *archive) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return false;
    }
    const char *const argv[] = {"gzip", "-d", "-c", "--", archive, nullptr};
    pid_t pid = start_tool(argv, pipe_fds[1]);
    close(pipe_fds[1]);
    bool acceptable = pid > 0 && archive_acceptable(pipe_fds[0], false);
    // A gzip still writing ends on the closed pipe.
    close(pipe_fds[0]);
    return pid > 0 && tool_succeeded(pid) && acceptable;
}

// The plain reading: the file as it stands, which must begin with a tar
// header, so that tar does not choose a decompressor of its own.
bool plain_file_acceptable(const char *archive) {
    int fd = open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool acceptable = archive_acceptable(fd, true);
    close(fd);
    return acceptable;
}

// Two readings of the upload, gzip-compressed first; tar's mode words
// both list the members.
struct Attempt {
    const char *tar_mode;
    bool (*acceptable)(const char *archive);
};
constexpr Attempt kAttempts[] = {{"-xzv", gzip_stream_acceptable}, {"-xv", plain_file_acceptable}};

// Each attempt starts from an empty directory, so that nothing of a failed
// one (a link, above all) survives into the next. Owners and special
// permission bits are never taken from the archive; tar itself refuses
// members that would land outside the directory.
bool extract(const char *archive, const char *dir) {
    for (const Attempt &attempt : kAttempts) {
        if (!empty_directory(dir)) {
            return false;
        }
        if (!attempt.acceptable(archive)) {
            continue;
        }
        const char *mode = attempt.tar_mode;
        const char *const argv[] = {
            "tar", mode,   "--no-same-owner", "--no-same-permissions", "-f", archive, "-C", dir,
            "--",  nullptr};
        if (run_tool(argv)) {
            return true;
        }
    }
    return false;
}

template <size_t N> bool format_path(char (&out)[N], const char *a, const char *b) {
    int n = std::snprintf(out, N, "%s%s", a, b);
    return n > 0 && static_cast<size_t>(n) < N;
}

// The first visible directory of the working directory that holds an
// index.html; one whose paths do not fit the buffers is passed over.
bool find_package(const char *work, char (&package)[kPathSize], char (&index)[kPathSize]) {
    DirPtr dir(opendir(work));
    if (!dir) {
        return false;
    }
    char prefix[kPathSize];
    if (!format_path(prefix, work, "/")) {
        return false;
    }
    while (const dirent *entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.' || entry->d_type != DT_DIR) {
            continue;
        }
        struct stat st;
        if (format_path(package, prefix, entry->d_name) &&
            format_path(index, package, "/index.html") && stat(index, &st) == 0) {
            return true;
        }
    }
    return false;
}

int refuse_links_and_specials(const char *, const struct stat *st, int kind, struct FTW *) {
    bool plain = (kind == FTW_F || kind == FTW_D) && (S_ISREG(st->st_mode) || S_ISDIR(st->st_mode));
    return plain ? 0 : 1;
}

// A link would let the web server hand out any file of the system, a
// device or FIFO would be opened by whoever reads the pages.
bool holds_only_plain_files(const char *package) {
    return nftw(package, refuse_links_and_specials, kWalkDescriptors, FTW_PHYS) == 0;
}

// Both markers must appear in index.html, each within one line or one
// piece of a line the buffer holds.
bool has_both_markers(const char *index, std::string_view mark1, std::string_view mark2) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(index, "r"));
    if (!file) {
        return false;
    }
    char line[kLineSize];
    bool first = false;
    bool second = false;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        std::string_view text(line);
        first = first || text.find(mark1) != std::string_view::npos;
        second = second || text.find(mark2) != std::string_view::npos;
    }
    return first && second;
}

bool copy_entries(const char *package, const char *target) {
    ArgList args{"cp", "-R", "--"};
    if (!add_entries(args, package, Hidden::kLeftOut)) {
        return false;
    }
    args.add(target);
    const char *const *argv = args.argv();
    return argv != nullptr && run_tool(argv);
}

// Removes the visible entries of the live directory; how rm ends is not
// judged. False only when the directory cannot be listed, so that a
// single copied entry never takes the place of a missing live directory.
bool clear_entries(const char *target) {
    ArgList args{"rm", "-r", "--"};
    const size_t leading = args.count();
    if (!add_entries(args, target, Hidden::kLeftOut)) {
        return false;
    }
    if (args.count() > leading) {
        const char *const *argv = args.argv();
        if (argv == nullptr) {
            return false;
        }
        run_tool(argv);
    }
    return true;
}

// An exclusive lock on the live directory, held while an install rebuilds
// the backup and replaces the live entries, so that two uploads at once
// (a second click, two administrators) never mix their files: the later
// call waits until the earlier one has filled both directories. The lock
// sits on the live directory itself, which an install empties but never
// removes, so nothing is created for it; it is released when the
// descriptor closes, also when the process dies mid-install. The tools
// never inherit the descriptor.
class LiveDirLock {
  public:
    LiveDirLock() = default;
    ~LiveDirLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    LiveDirLock(const LiveDirLock &) = delete;
    LiveDirLock &operator=(const LiveDirLock &) = delete;

    // False when the directory can be opened but not locked. A live
    // directory that cannot be opened cannot be listed either: the install
    // then rebuilds the backup and gives 45 at the live step, as it does
    // without a lock.
    bool acquire(const char *dir) {
        fd_ = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            return true;
        }
        int locked;
        while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        return locked == 0;
    }

  private:
    int fd_ = -1;
};

// Copies the package's entries into the backup directory and then into the
// live one. Returns CGI_ERR_NONE, or CGI_ERR_FILE when the live directory
// cannot be locked or a copy fails. The backup is rebuilt first, so that a
// failure on the live directory leaves the whole package in the backup.
int install(const char *package, const web_style_paths &paths) {
    LiveDirLock lock;
    if (!lock.acquire(paths.live_dir)) {
        return CGI_ERR_FILE;
    }
    // -f: before the first install there is no backup, and rm would say so.
    const char *const clear_backup[] = {"rm", "-r", "-f", "--", paths.backup_dir, nullptr};
    run_tool(clear_backup);
    const char *const make_backup[] = {"mkdir", "--", paths.backup_dir, nullptr};
    if (!run_tool(make_backup) || !copy_entries(package, paths.backup_dir)) {
        return CGI_ERR_FILE;
    }
    if (!clear_entries(paths.live_dir) || !copy_entries(package, paths.live_dir)) {
        return CGI_ERR_FILE;
    }
    return CGI_ERR_NONE;
}

// Takes the upload "put_file" names out of descriptor 0, checks it and
// installs it. Returns CGI_ERR_NONE, what read_upload refuses the value
// with, or CGI_ERR_FILE when the paths, the copy, the unpacking, the
// package or the install fail.
int install_upload(cgi_form *form, const web_style_paths *paths) {
    keep_stdout_from_children();
    Upload upload;
    if (int refused = read_upload(form, &upload); refused != CGI_ERR_NONE) {
        return refused;
    }
    if (!record_is_sound(paths)) {
        return CGI_ERR_FILE;
    }
    TempFile file;
    if (!file.create()) {
        return CGI_ERR_FILE;
    }
    // A failed seek leaves the copy reading from where descriptor 0 stands;
    // so does an offset past what off_t holds on this build.
    if (static_cast<int64_t>(static_cast<off_t>(upload.offset)) == upload.offset) {
        lseek(0, static_cast<off_t>(upload.offset), SEEK_SET);
    }
    if (!copy_upload(file, upload.length)) {
        return CGI_ERR_FILE;
    }
    WorkDir work;
    char package[kPathSize];
    char index[kPathSize];
    if (!work.create(file.suffix()) || !extract(file.name(), work.path()) ||
        !find_package(work.path(), package, index) || !holds_only_plain_files(package) ||
        !has_both_markers(index, paths->mark1, paths->mark2)) {
        return CGI_ERR_FILE;
    }
    return install(package, *paths);
}

} // namespace
} // namespace cgi::webstyle

extern "C" CGI_API int add_web_style(int, cgi_form *form, char **, const web_style_paths *paths) {
    return cgi::webstyle::install_upload(form, paths);
}
