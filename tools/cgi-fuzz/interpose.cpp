// SPDX-License-Identifier: MIT
// Stand-ins for the libc calls through which a handler runs commands and
// touches the file system. Defined in the program, they take the place of
// libc's (and of the sanitizers' interceptors) for every loaded library.
// Outside a handler, or when the fuzzer itself calls them, they pass the
// call on unchanged. Inside a handler they judge the call with the
// detectors and then do nothing that could harm the machine: no command
// runs, no file is written, removed or renamed, no directory made (but for
// the temporary files the handler made itself, which it may remove).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>
#include <wordexp.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cgiruntime/host_contract.h>

#include "hooks.h"
#include "known.h"
#include "path_check.h"
#include "shell_words.h"

namespace cgifuzz {
namespace {

template <typename F> F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The libc definition of name, looked up once.
#define REAL(name)                                                                                 \
    static auto real_##name = next_definition<decltype(&::name)>(#name);                           \
    (void)0

// Whether a call made from pc is the handler's (or the module's on its
// behalf) and so falls to the detectors: while a handler runs, and while
// the worker serves, for what a thread or timer of the handler calls later.
bool judged(const void *pc) {
    return (g_in_handler || g_armed) && !from_this_program(pc);
}

// The coverage profile that a library built for a coverage report writes
// when the process exits, into the driver's scratch directory, which the
// driver names in CGI_FUZZ_PROFILE_DIR: the one file written for real.
bool profile_output(const char *path) {
    static const char *dir = std::getenv("CGI_FUZZ_PROFILE_DIR");
    return dir != nullptr && *dir == '/' && path != nullptr &&
           std::strncmp(path, dir, std::strlen(dir)) == 0 && std::strstr(path, "/../") == nullptr;
}

// judged, for a call that opens path.
bool judged_open(const void *pc, const char *path) {
    return judged(pc) && !profile_output(path) &&
           !(path != nullptr && *g_merge_control_file != '\0' &&
             std::strcmp(path, g_merge_control_file) == 0);
}

[[noreturn]] void end_child_now(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

std::string argv_text(const char *const argv[]) {
    std::string text;
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr && i < 64; ++i) {
        text += i == 0 ? "" : " ";
        text += quoted(argv[i]);
    }
    return text;
}

void check_command(const char *call, const char *command) {
    if (command != nullptr && shell_runs_word(command, kPlanted) && !at_known_place()) {
        report_finding("command-injection", field_holding(kPlanted, command),
                       std::string(call) + "(" + quoted(command) + ") would run the planted word " +
                           std::string(kPlanted));
    }
}

// An exec that the handler asked for ends at once: a child that the
// handler forked ends with the shell's status for a missing command, and
// the worker itself is never replaced.
int refuse_exec(const char *call, const char *program, const char *const argv[]) {
    if (exec_runs_word(program, argv, kPlanted) && !at_known_place()) {
        std::string words;
        for (size_t i = 0; argv != nullptr && argv[i] != nullptr && i < 64; ++i) {
            words += std::string(argv[i]) + " ";
        }
        report_finding("command-injection", field_holding(kPlanted, words),
                       std::string(call) + " of " + argv_text(argv) +
                           " would run the planted word " + std::string(kPlanted));
    }
    if (in_forked_child()) {
        end_child_now(127);
    }
    errno = EACCES;
    return -1;
}

void check_path(const char *call, const char *path) {
    if (path == nullptr) {
        return;
    }
    for (const Received &got : received_and_decoded()) {
        if (got.value == nullptr || got.size == 0) {
            continue;
        }
        std::string_view value(got.value, got.size);
        PathVerdict verdict = judge_path(path, value);
        // A fixed path of the handler may begin with a short absolute value
        // by chance; the fuzzer's own absolute values carry the planted word.
        if (verdict == PathVerdict::starts_with_absolute_value &&
            value.find(kPlanted) == std::string_view::npos) {
            continue;
        }
        if (verdict != PathVerdict::clean && !at_known_place()) {
            report_finding("path-traversal", got.name,
                           std::string(call) + "(" + quoted(path) + "): the path " +
                               path_verdict_text(verdict) + ", from the value " + quoted(value) +
                               " of " + got.name);
        }
    }
}

bool writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

bool writes(const char *mode) {
    return mode != nullptr && std::strpbrk(mode, "wa+") != nullptr;
}

// A descriptor that swallows what the handler writes, in place of its file.
int sink(int flags) {
    REAL(open);
    return real_open("/dev/null", flags & (O_ACCMODE | O_CLOEXEC));
}

FILE *sink_stream(const char *mode) {
    REAL(fopen);
    return real_fopen("/dev/null", mode != nullptr && mode[0] == 'r' ? "r+" : "w");
}

// The streams popen handed out, which pclose closes.
constexpr int kMaxStreams = 16;
FILE *g_streams[kMaxStreams];

bool forget_stream(FILE *stream) {
    for (FILE *&slot : g_streams) {
        if (slot == stream && stream != nullptr) {
            slot = nullptr;
            return true;
        }
    }
    return false;
}

int open_common(const void *pc, const char *call, int dirfd, const char *path, int flags,
                mode_t mode) {
    if (judged_open(pc, path)) {
        check_path(call, path);
        if (writes(flags)) {
            return sink(flags);
        }
    }
    REAL(openat);
    return real_openat(dirfd, path, flags, mode);
}

mode_t mode_arg(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Temporary files and directories that the handler made itself (with
// mkstemp and the like, which do create them) are removed for real, so
// that fuzzing leaves none behind; nothing else is.
std::vector<std::string> &made_by_handler() {
    static std::vector<std::string> paths;
    return paths;
}

void note_made(const void *pc, const char *path) {
    if (judged(pc)) {
        made_by_handler().emplace_back(path);
    }
}

bool forget_made(const char *path) {
    auto &paths = made_by_handler();
    for (size_t i = 0; path != nullptr && i < paths.size(); ++i) {
        if (paths[i] == path) {
            paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// exec*l: the argument list up to its null pointer, as an argv.
constexpr size_t kMaxArgs = 256;

} // namespace
} // namespace cgifuzz

using namespace cgifuzz;

extern "C" {

int system(const char *command) {
    if (!judged(__builtin_return_address(0))) {
        REAL(system);
        return real_system(command);
    }
    if (command == nullptr) {
        return 0;
    }
    check_command("system", command);
    errno = ECHILD;
    return -1;
}

FILE *popen(const char *command, const char *type) {
    if (!judged(__builtin_return_address(0))) {
        REAL(popen);
        return real_popen(command, type);
    }
    check_command("popen", command);
    FILE *stream = sink_stream(type != nullptr && type[0] == 'w' ? "w" : "r");
    for (FILE *&slot : g_streams) {
        if (slot == nullptr) {
            slot = stream;
            return stream;
        }
    }
    if (stream != nullptr) {
        fclose(stream);
    }
    errno = EMFILE;
    return nullptr;
}

int pclose(FILE *stream) {
    if (forget_stream(stream)) {
        fclose(stream);
        return 127 << 8;
    }
    REAL(pclose);
    return real_pclose(stream);
}

int execve(const char *path, char *const argv[], char *const envp[]) {
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execve", path, argv);
    }
    REAL(execve);
    return real_execve(path, argv, envp);
}

int execv(const char *path, char *const argv[]) {
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execv", path, argv);
    }
    REAL(execv);
    return real_execv(path, argv);
}

int execvp(const char *file, char *const argv[]) {
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execvp", file, argv);
    }
    REAL(execvp);
    return real_execvp(file, argv);
}

int execvpe(const char *file, char *const argv[], char *const envp[]) {
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execvpe", file, argv);
    }
    REAL(execvpe);
    return real_execvpe(file, argv, envp);
}

int fexecve(int fd, char *const argv[], char *const envp[]) {
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("fexecve", nullptr, argv);
    }
    REAL(fexecve);
    return real_fexecve(fd, argv, envp);
}

int execveat(int dirfd, const char *path, char *const argv[], char *const envp[], int flags) {
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execveat", path[0] != '\0' ? path : nullptr, argv);
    }
    REAL(execveat);
    return real_execveat(dirfd, path, argv, envp, flags);
}

// The list forms gather their arguments and go on as execve or execvpe.
#define GATHER_ARGS(first, last_arg)                                                               \
    const char *argv[kMaxArgs + 1];                                                                \
    size_t argc = 0;                                                                               \
    va_list args;                                                                                  \
    va_start(args, last_arg);                                                                      \
    for (const char *each = first; each != nullptr && argc < kMaxArgs;                             \
         each = va_arg(args, const char *)) {                                                      \
        argv[argc++] = each;                                                                       \
    }                                                                                              \
    argv[argc] = nullptr

int execl(const char *path, const char *arg, ...) {
    GATHER_ARGS(arg, arg);
    va_end(args);
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execl", path, argv);
    }
    REAL(execv);
    return real_execv(path, const_cast<char *const *>(argv));
}

int execlp(const char *file, const char *arg, ...) {
    GATHER_ARGS(arg, arg);
    va_end(args);
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execlp", file, argv);
    }
    REAL(execvp);
    return real_execvp(file, const_cast<char *const *>(argv));
}

int execle(const char *path, const char *arg, ...) {
    GATHER_ARGS(arg, arg);
    char *const *envp = va_arg(args, char *const *);
    va_end(args);
    if (judged(__builtin_return_address(0))) {
        return refuse_exec("execle", path, argv);
    }
    REAL(execve);
    return real_execve(path, const_cast<char *const *>(argv), envp);
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    if (judged(__builtin_return_address(0))) {
        refuse_exec("posix_spawn", path, argv);
        return EACCES;
    }
    REAL(posix_spawn);
    return real_posix_spawn(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    if (judged(__builtin_return_address(0))) {
        refuse_exec("posix_spawnp", file, argv);
        return EACCES;
    }
    REAL(posix_spawnp);
    return real_posix_spawnp(pid, file, actions, attr, argv, envp);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    return open_common(__builtin_return_address(0), "open", AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    return open_common(__builtin_return_address(0), "open64", AT_FDCWD, path, flags | O_LARGEFILE,
                       mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    return open_common(__builtin_return_address(0), "openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_arg(flags, args);
    va_end(args);
    return open_common(__builtin_return_address(0), "openat64", dirfd, path, flags | O_LARGEFILE,
                       mode);
}

int creat(const char *path, mode_t mode) {
    return open_common(__builtin_return_address(0), "creat", AT_FDCWD, path,
                       O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char *path, mode_t mode) {
    return open_common(__builtin_return_address(0), "creat64", AT_FDCWD, path,
                       O_CREAT | O_WRONLY | O_TRUNC | O_LARGEFILE, mode);
}

FILE *fopen(const char *path, const char *mode) {
    if (judged_open(__builtin_return_address(0), path)) {
        check_path("fopen", path);
        if (writes(mode)) {
            return sink_stream(mode);
        }
    }
    REAL(fopen);
    return real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    if (judged_open(__builtin_return_address(0), path)) {
        check_path("fopen64", path);
        if (writes(mode)) {
            return sink_stream(mode);
        }
    }
    REAL(fopen64);
    return real_fopen64(path, mode);
}

// freopen opens its file inside libc, past the stand-in of fopen.
FILE *freopen(const char *path, const char *mode, FILE *stream) {
    REAL(freopen);
    if (judged(__builtin_return_address(0))) {
        check_path("freopen", path);
        if (writes(mode)) {
            return real_freopen("/dev/null", mode[0] == 'r' ? "r+" : "w", stream);
        }
    }
    return real_freopen(path, mode, stream);
}

FILE *freopen64(const char *path, const char *mode, FILE *stream) {
    REAL(freopen64);
    if (judged(__builtin_return_address(0))) {
        check_path("freopen64", path);
        if (writes(mode)) {
            return real_freopen64("/dev/null", mode[0] == 'r' ? "r+" : "w", stream);
        }
    }
    return real_freopen64(path, mode, stream);
}

// Lookups happen for real once judged: they change nothing.
#define LOOKUP(name, stat_type)                                                                    \
    int name(const char *path, struct stat_type *st) {                                             \
        if (judged(__builtin_return_address(0))) {                                                 \
            check_path(#name, path);                                                               \
        }                                                                                          \
        REAL(name);                                                                                \
        return real_##name(path, st);                                                              \
    }
LOOKUP(stat, stat)
LOOKUP(stat64, stat64)
LOOKUP(lstat, stat)
LOOKUP(lstat64, stat64)

DIR *opendir(const char *path) {
    if (judged(__builtin_return_address(0))) {
        check_path("opendir", path);
    }
    REAL(opendir);
    return real_opendir(path);
}

#define MAKE_TEMPORARY(name, result, params, args, templ, made)                                    \
    result name params {                                                                           \
        REAL(name);                                                                                \
        result made_it = real_##name args;                                                         \
        if (made) {                                                                                \
            note_made(__builtin_return_address(0), templ);                                         \
        }                                                                                          \
        return made_it;                                                                            \
    }
MAKE_TEMPORARY(mkstemp, int, (char *templ), (templ), templ, made_it >= 0)
MAKE_TEMPORARY(mkstemp64, int, (char *templ), (templ), templ, made_it >= 0)
MAKE_TEMPORARY(mkostemp, int, (char *templ, int flags), (templ, flags), templ, made_it >= 0)
MAKE_TEMPORARY(mkstemps, int, (char *templ, int suffix), (templ, suffix), templ, made_it >= 0)
MAKE_TEMPORARY(mkdtemp, char *, (char *templ), (templ), templ, made_it != nullptr)

// Removals are judged and then reported done, for real only for what the
// handler made itself.
#define REMOVE(name)                                                                               \
    int name(const char *path) {                                                                   \
        REAL(name);                                                                                \
        if (judged(__builtin_return_address(0))) {                                                 \
            check_path(#name, path);                                                               \
            return forget_made(path) ? real_##name(path) : 0;                                      \
        }                                                                                          \
        return real_##name(path);                                                                  \
    }
REMOVE(unlink)
REMOVE(rmdir)
// remove() calls unlink and rmdir inside libc, past their stand-ins.
REMOVE(remove)

int unlinkat(int dirfd, const char *path, int flags) {
    REAL(unlinkat);
    if (judged(__builtin_return_address(0))) {
        check_path("unlinkat", path);
        return forget_made(path) ? real_unlinkat(dirfd, path, flags) : 0;
    }
    return real_unlinkat(dirfd, path, flags);
}

// Other changes are judged and then reported done without touching
// anything.
#define CHANGE(name, params, args, path)                                                           \
    int name params {                                                                              \
        if (judged(__builtin_return_address(0))) {                                                 \
            check_path(#name, path);                                                               \
            return 0;                                                                              \
        }                                                                                          \
        REAL(name);                                                                                \
        return real_##name args;                                                                   \
    }
CHANGE(mkdir, (const char *path, mode_t mode), (path, mode), path)
CHANGE(chmod, (const char *path, mode_t mode), (path, mode), path)
CHANGE(truncate, (const char *path, off_t size), (path, size), path)
CHANGE(truncate64, (const char *path, off64_t size), (path, size), path)
CHANGE(mkdirat, (int dirfd, const char *path, mode_t mode), (dirfd, path, mode), path)
CHANGE(fchmodat, (int dirfd, const char *path, mode_t mode, int flags), (dirfd, path, mode, flags),
       path)
CHANGE(chown, (const char *path, uid_t owner, gid_t group), (path, owner, group), path)
CHANGE(lchown, (const char *path, uid_t owner, gid_t group), (path, owner, group), path)
CHANGE(fchownat, (int dirfd, const char *path, uid_t owner, gid_t group, int flags),
       (dirfd, path, owner, group, flags), path)
CHANGE(symlink, (const char *target, const char *path), (target, path), path)
CHANGE(symlinkat, (const char *target, int dirfd, const char *path), (target, dirfd, path), path)
CHANGE(link, (const char *from, const char *path), (from, path), path)
CHANGE(linkat, (int fromfd, const char *from, int dirfd, const char *path, int flags),
       (fromfd, from, dirfd, path, flags), path)

// A file opened only for reading can still change its mode and owner
// through the descriptor.
int fchmod(int fd, mode_t mode) {
    if (judged(__builtin_return_address(0))) {
        return 0;
    }
    REAL(fchmod);
    return real_fchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (judged(__builtin_return_address(0))) {
        return 0;
    }
    REAL(fchown);
    return real_fchown(fd, owner, group);
}

int rename(const char *from, const char *to) {
    if (judged(__builtin_return_address(0))) {
        check_path("rename", from);
        check_path("rename", to);
        if (forget_made(from)) {
            REAL(unlink);
            real_unlink(from);
        }
        return 0;
    }
    REAL(rename);
    return real_rename(from, to);
}

// The directory-relative forms: the handler's file names are judged as
// rename judges them.
int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags) {
    if (judged(__builtin_return_address(0))) {
        check_path("renameat2", from);
        check_path("renameat2", to);
        if (forget_made(from)) {
            REAL(unlinkat);
            real_unlinkat(fromfd, from, 0);
        }
        return 0;
    }
    REAL(renameat2);
    return real_renameat2(fromfd, from, tofd, to, flags);
}

int renameat(int fromfd, const char *from, int tofd, const char *to) {
    if (judged(__builtin_return_address(0))) {
        check_path("renameat", from);
        check_path("renameat", to);
        if (forget_made(from)) {
            REAL(unlinkat);
            real_unlinkat(fromfd, from, 0);
        }
        return 0;
    }
    REAL(renameat);
    return real_renameat(fromfd, from, tofd, to);
}

// The fortified entry points that _FORTIFY_SOURCE builds call in place of
// open and openat.
int __open_2(const char *path, int flags) {
    return open_common(__builtin_return_address(0), "__open_2", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char *path, int flags) {
    return open_common(__builtin_return_address(0), "__open64_2", AT_FDCWD, path,
                       flags | O_LARGEFILE, 0);
}

int __openat_2(int dirfd, const char *path, int flags) {
    return open_common(__builtin_return_address(0), "__openat_2", dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    return open_common(__builtin_return_address(0), "__openat64_2", dirfd, path,
                       flags | O_LARGEFILE, 0);
}

// Nodes, times and extended attributes: judged, then reported done.
CHANGE(mknod, (const char *path, mode_t mode, dev_t dev), (path, mode, dev), path)
CHANGE(mknodat, (int dirfd, const char *path, mode_t mode, dev_t dev), (dirfd, path, mode, dev),
       path)
CHANGE(mkfifo, (const char *path, mode_t mode), (path, mode), path)
CHANGE(mkfifoat, (int dirfd, const char *path, mode_t mode), (dirfd, path, mode), path)
CHANGE(utime, (const char *path, const struct utimbuf *times), (path, times), path)
CHANGE(utimes, (const char *path, const struct timeval times[2]), (path, times), path)
CHANGE(lutimes, (const char *path, const struct timeval times[2]), (path, times), path)
CHANGE(futimesat, (int dirfd, const char *path, const struct timeval times[2]),
       (dirfd, path, times), path)
CHANGE(utimensat, (int dirfd, const char *path, const struct timespec times[2], int flags),
       (dirfd, path, times, flags), path)
CHANGE(setxattr, (const char *path, const char *name, const void *value, size_t size, int flags),
       (path, name, value, size, flags), path)
CHANGE(lsetxattr, (const char *path, const char *name, const void *value, size_t size, int flags),
       (path, name, value, size, flags), path)
CHANGE(removexattr, (const char *path, const char *name), (path, name), path)
CHANGE(lremovexattr, (const char *path, const char *name), (path, name), path)
// Their forms on an open file, which need no path judged.
CHANGE(futimes, (int fd, const struct timeval times[2]), (fd, times), nullptr)
CHANGE(futimens, (int fd, const struct timespec times[2]), (fd, times), nullptr)
CHANGE(fsetxattr, (int fd, const char *name, const void *value, size_t size, int flags),
       (fd, name, value, size, flags), nullptr)
CHANGE(fremovexattr, (int fd, const char *name), (fd, name), nullptr)

// A UNIX socket bound to a path makes a node there.
int bind(int fd, const struct sockaddr *address, socklen_t size) {
    constexpr size_t kPathAt = offsetof(sockaddr_un, sun_path);
    if (judged(__builtin_return_address(0)) && address != nullptr &&
        address->sa_family == AF_UNIX && size > kPathAt) {
        const auto *unix_address = reinterpret_cast<const sockaddr_un *>(address);
        size_t room = std::min<size_t>(size - kPathAt, sizeof unix_address->sun_path);
        if (unix_address->sun_path[0] != '\0') {
            check_path(
                "bind",
                std::string(unix_address->sun_path, strnlen(unix_address->sun_path, room)).c_str());
            return 0;
        }
    }
    REAL(bind);
    return real_bind(fd, address, size);
}

// wordexp runs the command substitutions in its text with a shell, unless
// told not to: as the words of a command, its text is shell text. It then
// expands them without running any.
int wordexp(const char *words, wordexp_t *result, int flags) {
    REAL(wordexp);
    if (judged(__builtin_return_address(0))) {
        if ((flags & WRDE_NOCMD) == 0 && words != nullptr &&
            shell_runs_word(std::string("echo ") + words, kPlanted)) {
            report_finding("command-injection", field_holding(kPlanted),
                           "wordexp(" + quoted(words) + ") without WRDE_NOCMD would run the " +
                               "planted word " + std::string(kPlanted));
        }
        flags |= WRDE_NOCMD;
    }
    return real_wordexp(words, result, flags);
}

// dlsym (in dlsym.c, for its tail call) asks here: a stand-in that the
// handler looks up in a library of its own (libc.so.6 opened with dlopen)
// is still the stand-in. Not instrumented: the sanitizers look their
// functions up through dlsym while they start.
using Lookup = void *(*)(void *, const char *);

__attribute__((visibility("hidden"), no_sanitize("address", "undefined"))) Lookup
cgifuzz_libc_dlsym() {
    static Lookup real_dlsym = nullptr;
    if (real_dlsym == nullptr) {
        void *found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
        real_dlsym = reinterpret_cast<Lookup>(
            found != nullptr ? found : dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
    }
    return real_dlsym;
}

__attribute__((visibility("hidden"), no_sanitize("address", "undefined"))) void *
cgifuzz_dlsym_judged(void *handle, const char *name, const void *pc) {
    Lookup real_dlsym = cgifuzz_libc_dlsym();
    void *found = real_dlsym(handle, name);
    if (found != nullptr && judged(pc)) {
        void *ours = real_dlsym(RTLD_DEFAULT, name);
        if (ours != nullptr && ours != found && from_this_program(ours)) {
            return ours;
        }
    }
    return found;
}

// A child that the handler forks ends with the worker, so that one that
// hangs does not outlive it.
pid_t fork(void) {
    REAL(fork);
    bool handlers = judged(__builtin_return_address(0));
    pid_t pid = real_fork();
    if (pid == 0 && handlers) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    return pid;
}

// The statistics collector would count every input: refused while the
// module serves a request, before the handler starts as well.
int connect(int fd, const struct sockaddr *address, socklen_t size) {
    if (g_in_request && address != nullptr && address->sa_family == AF_UNIX &&
        size > offsetof(sockaddr_un, sun_path)) {
        const auto *unix_address = reinterpret_cast<const sockaddr_un *>(address);
        if (std::strncmp(unix_address->sun_path, CGI_COLLECTOR_PATH,
                         sizeof unix_address->sun_path) == 0) {
            errno = ECONNREFUSED;
            return -1;
        }
    }
    REAL(connect);
    return real_connect(fd, address, size);
}

// A handler that exits has finished its request; a child it forked ends.
// When the worker or the replay exits, what the handler left to run then is
// judged.
void exit(int status) {
    if (g_in_handler && !from_this_program(__builtin_return_address(0))) {
        if (in_forked_child()) {
            end_child_now(status);
        }
        leave_handler(status);
    }
    g_in_handler = g_in_handler || g_serving;
    REAL(exit);
    real_exit(status);
    __builtin_unreachable();
}

void _exit(int status) {
    if (g_in_handler && !from_this_program(__builtin_return_address(0)) && !in_forked_child()) {
        leave_handler(status);
    }
    end_child_now(status);
}

void _Exit(int status) {
    if (g_in_handler && !from_this_program(__builtin_return_address(0)) && !in_forked_child()) {
        leave_handler(status);
    }
    end_child_now(status);
}

// The sanitizers' own strcmp and strncmp check the arguments and tell the
// fuzzer what was compared; these add what the handler compared its values
// with to the mutator's constants.
int __interceptor_strcmp(const char *a, const char *b);
int __interceptor_strncmp(const char *a, const char *b, size_t limit);

int strcmp(const char *a, const char *b) {
    int result = __interceptor_strcmp(a, b);
    if (g_in_handler) {
        note_compare(a, b, static_cast<size_t>(-1), result);
    }
    return result;
}

int strncmp(const char *a, const char *b, size_t limit) {
    int result = __interceptor_strncmp(a, b, limit);
    if (g_in_handler) {
        note_compare(a, b, limit, result);
    }
    return result;
}

// The console of the router: the module writes a line for each refused
// value, at every input. Nobody reads it here.
int console_printf(const char *, ...) {
    return 0;
}

} // extern "C"
