// SPDX-License-Identifier: MIT
// What the detectors and stand-ins of a worker share while a request runs
// (hooks.h): the flags, the values the handler received, what it compared
// them with, and the end of a request with a finding.
#include "hooks.h"

#include <link.h>
#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sanitizer/common_interface_defs.h>

#include "encodings.h"
#include "knowledge.h"

namespace cgifuzz {

bool g_in_handler = false;
bool g_in_request = false;
bool g_serving = false;
bool g_armed = false;
const char *g_merge_control_file = "";

namespace {

// The request state findings and fields go to, and how a finding ends the
// process: set by the target as it loads and readies the row.
struct Hooked {
    SharedState *state = nullptr;
    bool replay = false;
    std::string row; // the row's CGI name, for a replay's verdict
    pid_t pid = 0;   // the serving process, once it serves
};

Hooked h;
std::vector<Received> g_received;
std::vector<Received> g_decoded;
std::deque<std::string> g_copies; // of values the handler owns
sigjmp_buf g_exit_jump;
bool g_exit_armed = false; // a handler runs and can leave through g_exit_jump
uintptr_t g_self_begin = 0;
uintptr_t g_self_end = 0;

[[noreturn]] void finish_with_finding() {
    g_in_handler = false;
    const SharedState &s = *h.state;
    if (h.replay) {
        std::fprintf(stderr, "cgi-fuzz: replay: found %s in %s\n  field: %s\n  %s\n", s.found_class,
                     h.row.c_str(), s.found_field[0] != '\0' ? s.found_field : "(unknown)",
                     s.found_detail);
        std::fflush(stderr);
        _exit(1);
    }
    std::fprintf(stderr, "cgi-fuzz worker: %s in field %s: %s\n", s.found_class, s.found_field,
                 s.found_detail);
    std::fflush(stderr);
    _exit(kFoundStatus);
}

// The address range of this program's own code and data.
int find_self(dl_phdr_info *info, size_t, void *) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD) {
            uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
            uintptr_t end = begin + segment.p_memsz;
            g_self_begin = g_self_begin == 0 || begin < g_self_begin ? begin : g_self_begin;
            g_self_end = end > g_self_end ? end : g_self_end;
        }
    }
    return 1; // the program comes first
}

bool inside(const char *p, const Received &got) {
    return got.value != nullptr && p >= got.value && p <= got.value + got.size;
}

const Received *holder_of(const char *p) {
    for (const Received &got : g_received) {
        if (inside(p, got)) {
            return &got;
        }
    }
    return nullptr;
}

void learn_compared(const char *value_side, const Received &got, const char *constant, size_t limit,
                    int result) {
    constexpr size_t kLongest = 128;
    std::string_view text(constant, strnlen(constant, std::min(limit, kLongest)));
    learned_constants().add(text);
    learn_constant(got.name, text);
    if (result == 0 && value_side == got.value) {
        mark_steering(got.name);
    }
}

// What the handler's own decoding would make of a value is judged as a
// value of the same field (after the values themselves).
void note_decodings(const Received &got) {
    if (got.value == nullptr) {
        return;
    }
    for (const std::string &text : decodings(std::string_view(got.value, got.size))) {
        if (g_decoded.size() == kMaxFields) {
            return;
        }
        Received decoded = got;
        decoded.value = g_copies.emplace_back(text).c_str();
        decoded.size = text.size();
        g_decoded.push_back(decoded);
    }
}

} // namespace

void hooks_attach(SharedState *state, bool replay) {
    dl_iterate_phdr(find_self, nullptr);
    h.state = state;
    h.replay = replay;
}

void hooks_set_row(const std::string &name) {
    h.row = name;
}

void hooks_serve() {
    h.pid = getpid();
    g_received.reserve(kMaxFields);
}

int32_t hooks_run_handler(cgi_handler handler, int32_t zero, cgi_form *form, char **page) {
    h.state->handler_runs.fetch_add(1, std::memory_order_relaxed);
    volatile int32_t result = 0;
    g_in_handler = true;
    if (sigsetjmp(g_exit_jump, 0) == 0) {
        g_exit_armed = true;
        result = handler(zero, form, page);
    }
    g_exit_armed = false;
    g_in_handler = false;
    if (in_forked_child()) {
        _exit(0);
    }
    if (h.state->found.load() != 0) {
        finish_with_finding();
    }
    return result;
}

void hooks_begin_request() {
    g_received.clear();
    g_decoded.clear();
}

void hooks_end_request() {
    // The values point into the form, which the module has freed.
    g_received.clear();
    g_decoded.clear();
    g_copies.clear();
}

void mark_steering(const char *name) {
    for (uint32_t i = 0; name != nullptr && i < h.state->field_count; ++i) {
        if (std::string_view(h.state->fields[i].name) == name) {
            h.state->fields[i].matched = 1;
        }
    }
}

bool from_this_program(const void *pc) {
    auto at = reinterpret_cast<uintptr_t>(pc);
    return at >= g_self_begin && at < g_self_end;
}

bool in_forked_child() {
    return h.pid != 0 && getpid() != h.pid;
}

const std::vector<Received> &received() {
    return g_received;
}

const std::vector<Received> &decoded() {
    return g_decoded;
}

std::vector<Received> received_and_decoded() {
    std::vector<Received> all = g_received;
    all.insert(all.end(), g_decoded.begin(), g_decoded.end());
    return all;
}

const char *keep_copy(const char *value) {
    if (!g_in_handler || value == nullptr) {
        return nullptr;
    }
    return g_copies.emplace_back(value).c_str();
}

void note_read(const char *name, const char *value) {
    if (!g_in_handler || name == nullptr) {
        return;
    }
    learned_names().add(name);
    for (Received &got : g_received) {
        if (std::strncmp(got.name, name, kNameSize) == 0) {
            if (got.value == nullptr && value != nullptr) {
                got.value = value;
                got.size = std::strlen(value);
                note_decodings(got);
            }
            return;
        }
    }
    if (h.state->field_count == kMaxFields) {
        return;
    }
    Received got{};
    copy_text(got.name, name);
    got.value = value;
    got.size = value != nullptr ? std::strlen(value) : 0;
    g_received.push_back(got);
    note_decodings(got);
    FieldRead &field = h.state->fields[h.state->field_count++];
    copy_text(field.name, name);
    field.matched = 0;
}

void note_compare(const char *a, const char *b, size_t limit, int result) {
    if (a == nullptr || b == nullptr) {
        return;
    }
    const Received *a_holder = holder_of(a);
    const Received *b_holder = holder_of(b);
    if (a_holder != nullptr && b_holder == nullptr) {
        learn_compared(a, *a_holder, b, limit, result);
    } else if (b_holder != nullptr && a_holder == nullptr) {
        learn_compared(b, *b_holder, a, limit, result);
    }
}

namespace {

// Whether a check or a comparison of the handler judged the field's value.
bool steers(const char *name) {
    const Field *field = field_named(name);
    return field != nullptr &&
           (field->judges != 0 || !field->constants.empty() || !field->formats.empty());
}

} // namespace

std::string field_holding(std::string_view text, std::string_view within) {
    std::string first;
    std::string steering;
    for (const Received &got : received_and_decoded()) {
        std::string_view value(got.value != nullptr ? got.value : "", got.size);
        if (got.value != nullptr && value.find(text) != std::string_view::npos) {
            if (within.find(value) != std::string_view::npos) {
                // Two fields may hold the same text (a mode that must start
                // with pppoe_ and a user, both "pppoe_;cgifz"): the one that
                // was only compared or checked steers the handler, and the
                // other is the one that carried the fault.
                if (!steers(got.name)) {
                    return got.name;
                }
                steering = steering.empty() ? std::string(got.name) : steering;
            }
            first = first.empty() ? std::string(got.name) : first;
        }
    }
    return !steering.empty() ? steering : first;
}

void report_finding(const char *cls, const std::string &field, const std::string &detail) {
    uint32_t none = 0;
    if (h.state->found.compare_exchange_strong(none, 1)) {
        copy_text(h.state->found_class, cls);
        copy_text(h.state->found_field, field);
        copy_text(h.state->found_detail, detail);
        // Where the handler made the call, for the finding's location.
        __sanitizer_print_stack_trace();
    }
    if (in_forked_child()) {
        _exit(127);
    }
    g_in_handler = false;
    finish_with_finding();
}

void leave_handler(int status) {
    if (g_exit_armed) {
        siglongjmp(g_exit_jump, 1);
    }
    _exit(status);
}

void Learned::add(std::string_view text) {
    constexpr size_t kMost = 512;
    if (text.empty() || items_.size() >= kMost || seen_.count(text) != 0) {
        return;
    }
    items_.emplace_back(text);
    seen_.insert(items_.back());
}

Learned &learned_names() {
    static Learned names;
    return names;
}

Learned &learned_constants() {
    static Learned constants;
    return constants;
}

std::string quoted(std::string_view text) {
    constexpr size_t kLongest = 300;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < kLongest; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += text.size() > kLongest ? "\"..." : "\"";
    return out;
}

} // namespace cgifuzz
