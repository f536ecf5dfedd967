// SPDX-License-Identifier: MIT
#include "handler_library.h"

#include <string_view>

namespace cgitools {
namespace {

constexpr const char *kModule = CGI_MODULE_SONAME;
constexpr const char *kTable = "IGD_CGI_FUN_MAP";

constexpr const char *kHowToBuild =
    "\n  a handler library defines IGD_CGI_FUN_MAP and links the module; build one with\n"
    "    cc -shared -fPIC -o libNAME.so SOURCES $(pkg-config --cflags --libs cgiruntime) \\\n"
    "        -Wl,-rpath,$(pkg-config --variable=libdir cgiruntime)\n"
    "  (cgiruntime(3) shows a whole one)";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string refuse_load(const std::string &path, const std::string &why) {
    if (contains(why, std::string("undefined symbol: ") + kTable)) {
        // The module came in with the library and found no table to bind.
        return path + " links the module but defines no " + kTable +
               " (in C++, define it after including <cgiruntime/cgi.h>, which gives it C "
               "linkage)" +
               kHowToBuild;
    }
    if (contains(why, std::string(kModule) + ": cannot open shared object file") &&
        !path.ends_with(kModule)) {
        return path + " links the module, but the loader does not find " + kModule +
               ": link the library with -Wl,-rpath,$(pkg-config --variable=libdir cgiruntime)"
               ", or set LD_LIBRARY_PATH to that directory";
    }
    return "cannot load the handlers: " + why;
}

} // namespace

std::string describe_load_fault(const std::string &path, const std::string &module_fallback,
                                LoadFault fault, bool links_module,
                                const std::string &loader_text) {
    switch (fault) {
    case LoadFault::none:
        return "";
    case LoadFault::not_loaded:
        return refuse_load(path, loader_text);
    case LoadFault::no_table:
        return path + " is not a handler library: it defines no " + kTable +
               (links_module ? "" : " and does not link the module") + kHowToBuild;
    case LoadFault::fallback_failed:
        return path + " does not link the module, and " + module_fallback +
               " does not load: " + loader_text;
    case LoadFault::no_module:
        return path + " defines " + kTable +
               " but does not link the module: link it with $(pkg-config --libs "
               "cgiruntime)" +
               kHowToBuild;
    case LoadFault::no_main:
        return "the module has no main";
    }
    return "cannot load the handlers";
}

HandlerLibrary load_handler_library(const std::string &path, const std::string &module_fallback) {
    LoadedLibrary loaded;
    open_handler_library(path.c_str(), module_fallback.c_str(), loaded);
    HandlerLibrary lib;
    lib.handlers = loaded.handlers;
    lib.module = loaded.module;
    lib.table = loaded.table;
    lib.main = loaded.main;
    lib.error = describe_load_fault(path, module_fallback, loaded.fault, loaded.links_module,
                                    loaded.loader_text);
    return lib;
}

} // namespace cgitools
