// SPDX-License-Identifier: MIT
// Loading a handler library as the tools do: the library that defines the
// handler table and links the module, loaded so that the module resolves the
// table in it. A library that is not one gets a message that says what it
// lacks and how to build one, instead of the loader's bare symbol error.
#pragma once

#include <string>

#include "handler_loader.h"

namespace cgitools {

struct HandlerLibrary {
    void *handlers = nullptr; // the library's handle
    void *module = nullptr;   // the module's handle
    const cgi_fun_entry *table = nullptr;
    cgi_main_fn main = nullptr;
    // Why the library cannot be used, when main is null: one line of what is
    // wrong, and a line of how to build a handler library where that helps.
    std::string error;
};

// Loads path with RTLD_NOW | RTLD_GLOBAL. When the library defines the table
// but does not bring the module in itself, the module is loaded from
// module_fallback, if one is given.
HandlerLibrary load_handler_library(const std::string &path,
                                    const std::string &module_fallback = "");

// The message for a library that open_handler_library refused.
std::string describe_load_fault(const std::string &path, const std::string &module_fallback,
                                LoadFault fault, bool links_module, const std::string &loader_text);

} // namespace cgitools
