// SPDX-License-Identifier: MIT
// What the parts of a worker share while a request runs: whether a handler
// is running, the values it received, what the fuzzer has learned, and the
// way a detector reports a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <cgiruntime/dispatch.h>

#include "state.h"

namespace cgifuzz {

// The word the mutator plants in values. A command that a shell would run
// with it as a command word is an injection; nothing of that name exists.
inline constexpr std::string_view kPlanted = "cgifz";

// While the handler of the current request runs, in the worker or in a
// child it forked; and while the module's main runs. Hidden, like every
// flag here: the handler library cannot find them with dlsym.
#define CGIFUZZ_HIDDEN __attribute__((visibility("hidden")))
extern CGIFUZZ_HIDDEN bool g_in_handler;
extern CGIFUZZ_HIDDEN bool g_in_request;
// Once the handler library is loaded: what runs when the process exits
// (atexit functions, the library's destructors) is judged as the handler
// is.
extern CGIFUZZ_HIDDEN bool g_serving;
// From the moment a worker or replay is ready to serve to its end: what the
// handler library's code calls is judged whether a handler runs or not (a
// thread or a timer it left behind).
extern CGIFUZZ_HIDDEN bool g_armed;
// In one of a merge's copies: libFuzzer's control file, which the copy
// writes through the C++ library while armed ("" elsewhere).
extern CGIFUZZ_HIDDEN const char *g_merge_control_file;

// True when the code at return address pc belongs to this program (the
// fuzzer, the sanitizers, the driver) rather than to a loaded library:
// their own exits and file writes pass through untouched.
bool from_this_program(const void *pc);
// True in a child that the handler forked.
bool in_forked_child();

// A value the handler received from an accessor in this request.
struct Received {
    char name[kNameSize];
    const char *value;
    size_t size;
};
const std::vector<Received> &received();
// What undoing an encoding makes of those values (see encodings.h), each
// under its field's name.
const std::vector<Received> &decoded();
// Both, the values first.
std::vector<Received> received_and_decoded();
// An accessor call: name asked for, value returned (null when absent or
// when the accessor returns no text).
void note_read(const char *name, const char *value);
// A copy of value that lives until the request ends (null for null).
const char *keep_copy(const char *value);
// strcmp/strncmp: a constant compared with a value the handler received
// (or a pointer into it) is learned; an equal comparison marks the field.
void note_compare(const char *a, const char *b, size_t limit, int result);
// The field's value passed a check that leaves it no room for a payload:
// like an equal comparison, it marks a field that steers the handler.
void mark_steering(const char *name);

// The field whose received value contains text, or "" when none does; of
// several, the first whose whole value is also part of within (the command
// that a value reached, say).
std::string field_holding(std::string_view text, std::string_view within = {});
// The module the accessor stand-ins pass their calls on to.
void set_accessor_module(void *module);

// The status a worker ends with after a finding, for the driver to read the
// finding from the shared state.
constexpr int kFoundStatus = 86;

// Ends the request with a detector's finding; in a forked child, ends the
// child. Does not return.
[[noreturn]] void report_finding(const char *cls, const std::string &field,
                                 const std::string &detail);
// The handler called exit: back to the dispatcher as if it had returned
// (a library's constructor ends the process).
[[noreturn]] void leave_handler(int status);

// For the target (target.cpp), as it readies the process and runs requests:
// the state findings and fields are written to, and whether a finding ends
// a replay (with the verdict and status 1) rather than a worker.
void hooks_attach(SharedState *state, bool replay);
// The row's CGI name, for a replay's verdict.
void hooks_set_row(const std::string &name);
// From here on this process serves requests: a process it forks is a
// handler's child.
void hooks_serve();
// Runs a row's handler with the detectors armed and the handler's exit()
// led back here; a finding ends the process.
int32_t hooks_run_handler(cgi_handler handler, int32_t zero, cgi_form *form, char **page);
// The values received in a request, forgotten as it begins; as it ends,
// also the copies kept for the handler.
void hooks_begin_request();
void hooks_end_request();

// Names the handler asked for and constants it compared values with, fed
// back into the mutator. Bounded, without repeats.
class Learned {
  public:
    void add(std::string_view text);
    size_t size() const { return items_.size(); }
    const std::string &at(size_t i) const { return items_[i]; }

  private:
    std::deque<std::string> items_; // stable, for the views in seen_
    std::unordered_set<std::string_view> seen_;
};
Learned &learned_names();
Learned &learned_constants();

// A text for a report line: quoted, control bytes escaped, cut when long.
std::string quoted(std::string_view text);

} // namespace cgifuzz
