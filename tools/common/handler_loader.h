// SPDX-License-Identifier: MIT
// The loading itself of a handler library, with no C++ runtime, so that
// the launcher links it: what went wrong is a fault and the loader's text,
// which handler_library.h turns into the message for the user.
#pragma once

#include <cstdint>

#include <cgiruntime/dispatch.h>

namespace cgitools {

enum class LoadFault : uint8_t {
    none,
    not_loaded,      // the library does not load
    no_table,        // it defines no IGD_CGI_FUN_MAP
    fallback_failed, // it does not link the module, and the module given does not load
    no_module,       // it defines the table but does not link the module
    no_main,         // the module has no main
};

struct LoadedLibrary {
    void *handlers = nullptr; // the library's handle
    void *module = nullptr;   // the module's handle
    const cgi_fun_entry *table = nullptr;
    cgi_main_fn main = nullptr;
    LoadFault fault = LoadFault::none;
    bool links_module = false;  // with no_table: the module came in with it
    char loader_text[512] = {}; // dlerror's, with not_loaded and fallback_failed
};

// Loads path with RTLD_NOW | RTLD_GLOBAL. When the library defines the table
// but does not bring the module in itself, the module is loaded from
// module_fallback, unless that is empty.
void open_handler_library(const char *path, const char *module_fallback, LoadedLibrary &out);

} // namespace cgitools
