// SPDX-License-Identifier: MIT
// Stand-ins for the module's form accessors: each passes the call on to the
// module and tells the worker which name the handler asked for and which
// value it got, so that the mutator learns the names and the detectors know
// the values. The module's own calls (rule field parsers, typed accessors)
// come through here too where they go through the dynamic linker. A typed
// accessor also teaches what its field must hold: a number, an address, a
// flag, a count below a limit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cgiruntime/form.h>

#include "hooks.h"
#include "knowledge.h"
#include "module_calls.h"

namespace cgifuzz {
namespace {

void *g_module = nullptr;
// Inside get_form_value and get_form_vip_value, whose reads of a JSON body
// go through json_get_form_value and are noted by them.
int g_accessor_depth = 0;

// A value that starts as a number gives the number that atoi would read,
// which the handler's comparisons of numbers are matched against.
void note_value(const char *name, const char *value) {
    note_read(name, value);
    if (!g_in_handler || value == nullptr) {
        return;
    }
    const char *digits = value + (*value == '-' || *value == '+');
    if (*digits >= '0' && *digits <= '9') {
        errno = 0;
        long long number = std::strtoll(value, nullptr, 10);
        if (errno == 0) {
            note_number(name, number);
        }
    }
}

} // namespace

void set_accessor_module(void *module) {
    g_module = module;
}

void *module_handle() {
    return g_module;
}

} // namespace cgifuzz

using namespace cgifuzz;

extern "C" {

char *get_form_value(cgi_form *form, const char *name) {
    MODULE(get_form_value);
    ++g_accessor_depth;
    char *value = real(form, name);
    --g_accessor_depth;
    note_value(name, value);
    return value;
}

char *get_form_vip_value(cgi_form *form, const char *name) {
    MODULE(get_form_vip_value);
    ++g_accessor_depth;
    char *value = real(form, name);
    --g_accessor_depth;
    note_value(name, value);
    return value;
}

char *json_get_form_value(struct cJSON *doc, const char *name) {
    MODULE(json_get_form_value);
    char *value = real(doc, name);
    // The handler owns the text and may free it before it uses what it
    // built from it: the detectors judge a copy.
    note_value(name, g_accessor_depth == 0 ? keep_copy(value) : nullptr);
    return value;
}

int get_form_long(cgi_form *form, const char *name, int32_t *out) {
    MODULE(get_form_long);
    note_read(name, nullptr);
    int result = real(form, name, out);
    if (g_in_handler) {
        learn_judge_of_field(name, kNumber);
        if (result == 0 && out != nullptr) {
            note_number(name, *out);
        }
    }
    return result;
}

const char *get_form_ipaddr(cgi_form *form, const char *name, uint32_t *out) {
    MODULE(get_form_ipaddr);
    note_read(name, nullptr);
    const char *error = real(form, name, out);
    if (g_in_handler) {
        learn_judge_of_field(name, kDottedQuad);
        if (error == nullptr && out != nullptr) {
            note_word(name, *out);
        }
    }
    return error;
}

int get_form_bool(cgi_form *form, const char *name) {
    MODULE(get_form_bool);
    note_read(name, nullptr);
    if (g_in_handler) {
        learn_judge_of_field(name, kBoolean);
    }
    return real(form, name);
}

// The index fields are the base name and three digits: the first few are
// learned at once, since the module may build their names internally. The
// count must stay below the limit, each index too.
int cgi_get_multi_value(cgi_form *form, const char *count_name, const char *base, int32_t limit,
                        int32_t *flags) {
    MODULE(cgi_get_multi_value);
    note_read(count_name, nullptr);
    if (g_in_handler && base != nullptr) {
        learn_judge_of_field(count_name, kNumber);
        learn_bound_of_field(count_name, limit);
        for (int i = 0; i < 3; ++i) {
            char key[80];
            std::snprintf(key, sizeof key, "%.60s%03d", base, i);
            learned_names().add(key);
            learn_judge_of_field(key, kNumber);
            learn_bound_of_field(key, limit);
        }
    }
    return real(form, count_name, base, limit, flags);
}

} // extern "C"
