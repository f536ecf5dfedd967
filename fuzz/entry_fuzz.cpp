// SPDX-License-Identifier: MIT
// One whole request through the module's main, found as a host finds it:
// the input up to its first NUL is the request path, the rest the body in
// argv[1]; a body that itself begins with a NUL goes, without that NUL, on
// descriptor 0 instead, where main reads it with the size limit that the
// CGI name chooses (16 KiB, or 256 KiB for the host lists). The one handler
// is served under "fuzz.cgi".
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cgiruntime/cgi.h>

#include "host.h"

namespace {

constexpr char kCollectorPath[] = "/tmp/func_stat";

cgi_main_fn module_main = nullptr;

// A collector left behind by a run that died is a socket nobody listens
// on: removed. A live one (a test that is running) is waited for, so that
// no report goes to it and no connect waits on a full backlog.
void clear_collector() {
    for (int tries = 0; tries < 100; ++tries) {
        struct stat st {};
        if (lstat(kCollectorPath, &st) != 0) {
            return;
        }
        if (!S_ISSOCK(st.st_mode)) {
            break;
        }
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, kCollectorPath, sizeof addr.sun_path - 1);
        bool refused = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 &&
                       errno == ECONNREFUSED;
        close(fd);
        if (refused) {
            unlink(kCollectorPath);
            return;
        }
        usleep(100 * 1000);
    }
    std::fprintf(stderr, "%s is in use; entry_fuzz needs it absent\n", kCollectorPath);
    std::exit(1);
}

// Descriptor 0 holds exactly these bytes, read from the start.
void put_on_stdin(const uint8_t *bytes, size_t size) {
    if (ftruncate(0, 0) != 0 ||
        (size != 0 && pwrite(0, bytes, size, 0) != static_cast<ssize_t>(size)) ||
        lseek(0, 0, SEEK_SET) != 0) {
        std::perror("body on descriptor 0");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    clear_collector();
    // Descriptor 0 holds the body of each input that asks for it, as a
    // seekable file the way a host hands it over.
    int body_fd = memfd_create("body", 0);
    if (body_fd < 0 || dup2(body_fd, 0) < 0) {
        std::perror("memfd on descriptor 0");
        std::abort();
    }
    close(body_fd);
    for (const char *name : {"CUR_USER_PERM", "CGI_CHECK_TYPE", "CUR_USER_NAME"}) {
        unsetenv(name);
    }
    setenv("LOG_IP", "192.168.1.2", 1);

    void *handle = dlopen(CGI_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::abort();
    }
    module_main = reinterpret_cast<cgi_main_fn>(dlsym(handle, "main"));
    if (module_main == nullptr) {
        std::fprintf(stderr, "the module has no main\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cgifuzz::Text input(data, size);
    // Path and body in blocks of their own exact sizes.
    size_t path_len = std::strlen(input.get());
    cgifuzz::Text path(data, path_len);
    size_t body_start = path_len < size ? path_len + 1 : size;
    bool on_stdin = body_start < size && data[body_start] == '\0';
    if (on_stdin) {
        ++body_start;
    }
    cgifuzz::Text body(data + body_start, size - body_start);

    if (on_stdin) {
        put_on_stdin(data + body_start, size - body_start);
    }
    char *argv[] = {path.get(), on_stdin ? nullptr : body.get(), nullptr};
    cgifuzz::expect(module_main(2, argv) == 0, "main did not return 0");
    return 0;
}
