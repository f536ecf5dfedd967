// SPDX-License-Identifier: MIT
// Stand-ins for the module's form accessors: each passes the call on to the
// module and tells the worker which name the handler asked for and which
// value it got, so that the mutator learns the names and the detectors know
// the values. The module's own calls (rule field parsers, typed accessors)
// come through here too where they go through the dynamic linker. A flag
// or an address asked for also teaches a value that the module accepts.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include <cgiruntime/form.h>

#include "hooks.h"

namespace cgifuzz {
namespace {

void *g_module = nullptr;
// Inside get_form_value and get_form_vip_value, whose reads of a JSON body
// go through json_get_form_value and are noted by them.
int g_accessor_depth = 0;

template <typename F> F in_module(const char *name) {
    return reinterpret_cast<F>(dlsym(g_module, name));
}

#define MODULE(name) static auto real = in_module<decltype(&::name)>(#name)

} // namespace

void set_accessor_module(void *module) {
    g_module = module;
}

} // namespace cgifuzz

using namespace cgifuzz;

extern "C" {

char *get_form_value(cgi_form *form, const char *name) {
    MODULE(get_form_value);
    ++g_accessor_depth;
    char *value = real(form, name);
    --g_accessor_depth;
    note_read(name, value);
    return value;
}

char *get_form_vip_value(cgi_form *form, const char *name) {
    MODULE(get_form_vip_value);
    ++g_accessor_depth;
    char *value = real(form, name);
    --g_accessor_depth;
    note_read(name, value);
    return value;
}

char *json_get_form_value(struct cJSON *doc, const char *name) {
    MODULE(json_get_form_value);
    char *value = real(doc, name);
    // The handler owns the text and may free it before it uses what it
    // built from it: the detectors judge a copy.
    note_read(name, g_accessor_depth == 0 ? keep_copy(value) : nullptr);
    return value;
}

int get_form_long(cgi_form *form, const char *name, int32_t *out) {
    MODULE(get_form_long);
    note_read(name, nullptr);
    return real(form, name, out);
}

const char *get_form_ipaddr(cgi_form *form, const char *name, uint32_t *out) {
    MODULE(get_form_ipaddr);
    note_read(name, nullptr);
    if (g_in_handler) {
        learned_constants().add("192.168.1.10");
    }
    return real(form, name, out);
}

int get_form_bool(cgi_form *form, const char *name) {
    MODULE(get_form_bool);
    note_read(name, nullptr);
    if (g_in_handler) {
        learned_constants().add("true");
    }
    return real(form, name);
}

// The index fields are the base name and three digits: the first few are
// learned at once, since the module may build their names internally.
int cgi_get_multi_value(cgi_form *form, const char *count_name, const char *base, int32_t limit,
                        int32_t *flags) {
    MODULE(cgi_get_multi_value);
    note_read(count_name, nullptr);
    if (g_in_handler && base != nullptr) {
        for (int i = 0; i < 3; ++i) {
            char key[80];
            std::snprintf(key, sizeof key, "%.60s%03d", base, i);
            learned_names().add(key);
        }
    }
    return real(form, count_name, base, limit, flags);
}

} // extern "C"
