// SPDX-License-Identifier: MIT
// cgi-call: one request through the module, from the command line.
//
// It loads the demonstration handler library, which brings the module in
// with it, finds the module's main with dlsym as a host does, sets up the
// client connection on descriptor 31, the body and the environment, calls
// main once and prints exactly the bytes sent on descriptor 31.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <cgiruntime/host_contract.h>

#include "command_line.h"
#include "error_line.h"
#include "find_beside.h"
#include "handler_library.h"

namespace {

constexpr int kClientFd = CGI_CLIENT_FD;

constexpr const char *kProgram = "cgi-call";
// Where the handler library and the module lie from this program once installed.
constexpr const char *kInstalledLibDir = CGI_BIN_TO_LIB;

constexpr const char *kUsage = R"(usage: cgi-call [options] PATH [BODY]

Runs one request for PATH (such as /cgi-bin/echo.cgi) through the module and
prints the bytes it sent to the client: the status line, the header and the
body. BODY, when given, is the request body (URL-encoded pairs or JSON).

Body:
  --body-file FILE     read the body from FILE ('-' for standard input)
  --on-stdin           hand the body over on descriptor 0 instead of argv[1]
  --upload FILE        put FILE on descriptor 0 and add put_file=0,SIZE to the
                       body, as a host presents an uploaded file

User and client (each falls back to the environment variable, then the default):
  --perm N             CUR_USER_PERM, the user's permission level (default 0)
  --check-type N       CGI_CHECK_TYPE; 2 waives the permission gate (default 0)
  --user NAME          CUR_USER_NAME (default admin)
  --ip ADDR            LOG_IP, the client's IPv4 address (default 192.168.1.100)

Handlers:
  --handlers LIB       the handler library (default libcgihandlers.so beside
                       this program, or in the library directory of its
                       installation)
  --style-live DIR     CGI_STYLE_LIVE_DIR for set_style.cgi
  --style-backup DIR   CGI_STYLE_BACKUP_DIR for set_style.cgi

  -h, --help           show this text

Demonstration CGI names: echo.cgi (the form's pairs), whoami.cgi (the user),
admin_echo.cgi (echo.cgi for perm 0 only), values.cgi, rule_check.cgi,
set_style.cgi and sethosts.cgi. Any other name gets the module's
not-implemented reply.
)";

struct Options {
    std::string path;
    std::optional<std::string> body;
    bool on_stdin = false;
    std::optional<std::string> upload;
    std::string handlers;
};

[[noreturn]] void fail(const std::string &message) {
    cgitools::error_line(kProgram, message);
    std::exit(2);
}

std::string slurp(std::istream &in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_whole(const std::string &path) {
    if (path == "-") {
        return slurp(std::cin);
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fail("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(file);
    return text;
}

// The handler library: beside this program in a build tree, in the
// installation's library directory once installed; else left to dlopen's
// search.
std::string default_handlers() {
    constexpr const char *kName = "libcgihandlers.so";
    std::string found = cgitools::find_beside(kName, kInstalledLibDir, R_OK);
    return found.empty() ? kName : found;
}

void set_env(const char *name, const char *flag_value, const char *fallback) {
    if (flag_value != nullptr) {
        setenv(name, flag_value, 1);
    } else if (std::getenv(name) == nullptr) {
        setenv(name, fallback, 1);
    }
}

// A descriptor holding text, readable from its start and seekable.
int memory_file(const std::string &text) {
    int fd = memfd_create("cgi-call-body", 0);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fail("cannot hold the body in memory");
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

void put_on(int fd, int target) {
    if (dup2(fd, target) < 0) {
        fail("cannot set up descriptor " + std::to_string(target));
    }
    close(fd);
}

// The options, each taken as it comes: --body-file reads its file at once.
Options parse_options(int argc, char **argv) {
    Options options;
    const char *perm = nullptr, *check_type = nullptr, *user = nullptr, *ip = nullptr;
    const cgitools::Option table[] = {
        {"perm", true, cgitools::store(perm)},
        {"check-type", true, cgitools::store(check_type)},
        {"user", true, cgitools::store(user)},
        {"ip", true, cgitools::store(ip)},
        {"body-file", true, [&](const char *file) { options.body = read_whole(file); }},
        {"on-stdin", false, cgitools::raise(options.on_stdin)},
        {"upload", true, cgitools::store(options.upload)},
        {"handlers", true, cgitools::store(options.handlers)},
        {"style-live", true, [](const char *dir) { setenv("CGI_STYLE_LIVE_DIR", dir, 1); }},
        {"style-backup", true, [](const char *dir) { setenv("CGI_STYLE_BACKUP_DIR", dir, 1); }},
    };
    int next = cgitools::read_options(kProgram, argc, argv, table, kUsage);
    if (next >= argc) {
        cgitools::usage_error(kProgram, "give the request's PATH, such as /cgi-bin/echo.cgi");
    }
    options.path = argv[next++];
    if (next < argc) {
        if (options.body) {
            cgitools::usage_error(kProgram,
                                  "give the body either as an argument or with --body-file");
        }
        options.body = argv[next++];
    }
    if (next < argc) {
        cgitools::usage_error(kProgram, "unexpected argument: " + std::string(argv[next]));
    }
    if (options.upload && options.on_stdin) {
        cgitools::usage_error(
            kProgram, "--upload puts the file on descriptor 0; the body then goes in argv[1]");
    }
    set_env("CUR_USER_PERM", perm, "0");
    set_env("CGI_CHECK_TYPE", check_type, "0");
    set_env("CUR_USER_NAME", user, "admin");
    set_env("LOG_IP", ip, "192.168.1.100");
    if (options.handlers.empty()) {
        options.handlers = default_handlers();
    }
    return options;
}

// The handler library defines the table the module resolves and normally
// links the module, so loading it loads the module too.
cgi_main_fn load_module(const std::string &handlers) {
    std::string module = cgitools::find_beside(CGI_MODULE_SONAME, kInstalledLibDir, R_OK);
    cgitools::HandlerLibrary lib = cgitools::load_handler_library(handlers, module);
    if (lib.main == nullptr) {
        fail(lib.error);
    }
    return lib.main;
}

} // namespace

int main(int argc, char **argv) {
    Options options = parse_options(argc, argv);
    cgi_main_fn module_main = load_module(options.handlers);

    std::string body = options.body.value_or("");
    if (options.upload) {
        int file = open(options.upload->c_str(), O_RDONLY);
        struct stat st {};
        if (file < 0 || fstat(file, &st) != 0) {
            fail("cannot open " + *options.upload + ": " + std::strerror(errno));
        }
        put_on(file, 0);
        body += (body.empty() ? "" : "&") + std::string("put_file=0,") + std::to_string(st.st_size);
        options.body = body;
    } else if (options.on_stdin) {
        put_on(memory_file(body), 0);
    }

    int client = memfd_create("cgi-call-client", 0);
    if (client < 0) {
        fail("cannot make the client connection");
    }
    put_on(client, kClientFd);

    // Handlers may print to standard output; keep it off the reply.
    std::fflush(stdout);
    int saved_stdout = dup(1);
    dup2(2, 1);

    std::string path = options.path;
    bool in_argv = options.body.has_value() && !options.on_stdin;
    char *module_argv[] = {path.data(), in_argv ? body.data() : nullptr, nullptr};
    module_main(in_argv ? 2 : 1, module_argv);

    dup2(saved_stdout, 1);
    close(saved_stdout);
    lseek(kClientFd, 0, SEEK_SET);
    char chunk[65536];
    ssize_t n;
    while ((n = read(kClientFd, chunk, sizeof chunk)) > 0) {
        if (write(1, chunk, static_cast<size_t>(n)) != n) {
            return 1;
        }
    }
    return 0;
}
