// SPDX-License-Identifier: MIT
#include "handler_loader.h"

#include <dlfcn.h>

#include <cstdio>

namespace cgitools {
namespace {

constexpr const char *kModule = CGI_MODULE_SONAME;
constexpr const char *kTable = "IGD_CGI_FUN_MAP";

void fail(LoadedLibrary &out, LoadFault fault, bool with_loader_text) {
    out.fault = fault;
    out.main = nullptr;
    if (with_loader_text) {
        // dlerror() is null when the loader has nothing to say.
        const char *text = dlerror();
        std::snprintf(out.loader_text, sizeof out.loader_text, "%s",
                      text != nullptr ? text : "no reason given");
    }
}

} // namespace

void open_handler_library(const char *path, const char *module_fallback, LoadedLibrary &out) {
    out = LoadedLibrary{};
    dlerror();
    out.handlers = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (out.handlers == nullptr) {
        return fail(out, LoadFault::not_loaded, true);
    }
    // The table in the library or in what it links; a table elsewhere in
    // the process is not this library's.
    out.table = static_cast<const cgi_fun_entry *>(dlsym(out.handlers, kTable));
    out.module = dlopen(kModule, RTLD_NOW | RTLD_NOLOAD);
    if (out.table == nullptr) {
        out.links_module = out.module != nullptr;
        return fail(out, LoadFault::no_table, false);
    }
    if (out.module == nullptr && module_fallback[0] != '\0') {
        out.module = dlopen(module_fallback, RTLD_NOW | RTLD_GLOBAL);
        if (out.module == nullptr) {
            return fail(out, LoadFault::fallback_failed, true);
        }
    }
    if (out.module == nullptr) {
        return fail(out, LoadFault::no_module, false);
    }
    out.main = reinterpret_cast<cgi_main_fn>(dlsym(out.module, "main"));
    if (out.main == nullptr) {
        fail(out, LoadFault::no_main, false);
    }
}

} // namespace cgitools
