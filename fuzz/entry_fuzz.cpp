// One whole request through the module's main, found as a host finds it:
// the input up to its first NUL is the request path, the rest the body in
// argv[1]. The one handler is served under "fuzz.cgi".
#include <dlfcn.h>
#include <fcntl.h>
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    clear_collector();
    // The body always comes in argv[1]; descriptor 0 is never read, but a
    // terminal there must not be waited on should that change.
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    close(null_fd);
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
    cgifuzz::Text body(data + body_start, size - body_start);

    char *argv[] = {path.get(), body.get(), nullptr};
    cgifuzz::expect(module_main(2, argv) == 0, "main did not return 0");
    return 0;
}
