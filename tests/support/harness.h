// SPDX-License-Identifier: MIT
// Test support: running the module's main as a host does, forms built by the
// module's own parser, and captures of the side channels it writes to.
#pragma once

#include <cgiruntime/cgi.h>

#include <sys/un.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cgitest {

inline constexpr std::string_view kStatusLine = "HTTP/1.1 200 OK\r\n";
inline constexpr std::string_view kHeader =
    "Server: Boa/0.94\r\nDate: Sat, 21 Dec 2013 12:00:00 GMT\r\nConnection: close\r\n"
    "Cache-Control: no-cache\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n";
inline constexpr std::string_view kNotImplemented =
    R"({"err_no":"53","err_des":"not implemented","data":""})";

// Printable form of a byte string, so that a failed comparison shows every
// control and high byte.
std::string escaped(std::string_view bytes);

// Compares two byte strings exactly and shows both escaped when they differ.
#define EXPECT_BYTES(actual, expected)                                                             \
    EXPECT_EQ(::cgitest::escaped(actual), ::cgitest::escaped(expected))

struct Request {
    std::string path = "/cgi-bin/record.cgi";
    std::optional<std::string> argv_body;  // argv[1]; null when absent
    std::optional<std::string> stdin_body; // a seekable descriptor 0
    int stdin_fd = -1;                     // or a descriptor of the test's own
    // Environment: CUR_USER_PERM, CGI_CHECK_TYPE, CUR_USER_NAME, LOG_IP.
    // A variable not named here is removed for the call.
    std::vector<std::pair<std::string, std::string>> env = {{"CGI_CHECK_TYPE", "2"}};
    bool client_gone = false; // the client closes its end before main runs
};

struct Reply {
    std::string fd31; // every byte the module wrote to descriptor 31
    int rc = -1;      // main's result
};

// The module's main, found with dlsym on a dlopen handle as a host finds it.
cgi_main_fn module_main();

// One call of main with descriptor 31 on a socket pair.
Reply run_main(const Request &request);

// Descriptor 31 on one end of a socket pair, as a host opens it, for the
// object's life; received() takes what the module has sent so far.
class ClientConnection {
  public:
    ClientConnection();
    ~ClientConnection();
    ClientConnection(const ClientConnection &) = delete;
    ClientConnection &operator=(const ClientConnection &) = delete;
    std::string received();
    // Closes the client's end, as a client that has gone away.
    void hang_up();

  private:
    int peer_ = -1;
};

// What the test handlers saw. Reset before every run_main.
struct HandlerCall {
    std::string row;
    int32_t zero = -1;
    cgi_form *form = nullptr;
    char **page = nullptr;
    char *page_value = reinterpret_cast<char *>(1);
    std::vector<std::pair<std::string, std::string>> pairs;
};
extern std::vector<HandlerCall> handler_calls;

// The body of "hook.cgi" and of the name-limit rows; returns the handler's result.
extern std::function<int32_t(cgi_form *form, char **page)> hook;

// Row of the test table by name (first match), to change its mask in a test.
cgi_fun_entry *table_row(const char *name);

// A form parsed by the module from body, released with the fixture.
class Form {
  public:
    explicit Form(const char *body = "") { parse_CGI_encoded(&form_, body); }
    ~Form() { list_clear(&form_); }
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;
    cgi_form *get() { return &form_; }
    cgi_form *operator->() { return &form_; }
    std::vector<std::pair<std::string, std::string>> pairs() const;

  private:
    cgi_form form_{};
};

// Routes console_printf to a file for the fixture's life and reads it back.
class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::string text() const;

  private:
    std::string path_;
};

// The address of the statistics collector's socket, /tmp/func_stat.
sockaddr_un collector_address();

// A usage report as the module sends it to the collector: the name and the
// body, each after its length as 4 bytes in the machine's order.
std::string usage_report(std::string_view name, std::string_view body);

// A statistics collector on /tmp/func_stat that takes one connection.
class FuncStatListener {
  public:
    FuncStatListener();
    ~FuncStatListener();
    // The bytes of the first report, or nothing when none came in time.
    std::optional<std::string> take(int timeout_ms = 2000);

  private:
    int fd_ = -1;
};

// What a child process made of a piece of the test: the text it handed
// back, and how it ended.
struct ChildRun {
    std::string out;
    bool timed_out = false;
    int exit_code = -1; // -1 unless it exited
    int signal = 0;     // the signal that ended it, if one did
};

// Runs body in a child process, which hands back its result and exits with
// 0. A child still running after timeout_ms is killed, so that a call that
// would hang fails the test instead of stalling it.
ChildRun run_in_child(const std::function<std::string()> &body, int timeout_ms = 5000);

// A file's whole content, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string &path);

// Runs a program with arguments and returns its standard output and status.
struct Run {
    std::string out;
    int status = -1;
};
Run run_program(const std::vector<std::string> &argv, const std::string &stdin_text = "",
                const std::vector<std::pair<std::string, std::string>> &env = {});

} // namespace cgitest
