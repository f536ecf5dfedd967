// SPDX-License-Identifier: MIT
#include "handler_library.h"

#include <dlfcn.h>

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

// dlerror() is null when the loader has nothing to say, which a string
// cannot be built from.
std::string loader_error() {
    const char *text = dlerror();
    return text != nullptr ? text : "no reason given";
}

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

HandlerLibrary load_handler_library(const std::string &path, const std::string &module_fallback) {
    HandlerLibrary lib;
    dlerror();
    lib.handlers = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (lib.handlers == nullptr) {
        lib.error = refuse_load(path, loader_error());
        return lib;
    }
    // The table in the library or in what it links; a table elsewhere in
    // the process is not this library's.
    lib.table = static_cast<const cgi_fun_entry *>(dlsym(lib.handlers, kTable));
    lib.module = dlopen(kModule, RTLD_NOW | RTLD_NOLOAD);
    if (lib.table == nullptr) {
        lib.error = path + " is not a handler library: it defines no " + kTable +
                    (lib.module == nullptr ? " and does not link the module" : "") + kHowToBuild;
        return lib;
    }
    if (lib.module == nullptr && !module_fallback.empty()) {
        lib.module = dlopen(module_fallback.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (lib.module == nullptr) {
            lib.error = path + " does not link the module, and " + module_fallback +
                        " does not load: " + loader_error();
            return lib;
        }
    }
    if (lib.module == nullptr) {
        lib.error = path + " defines " + kTable +
                    " but does not link the module: link it with $(pkg-config --libs "
                    "cgiruntime)" +
                    kHowToBuild;
        return lib;
    }
    lib.main = reinterpret_cast<cgi_main_fn>(dlsym(lib.module, "main"));
    if (lib.main == nullptr) {
        lib.error = "the module has no main";
    }
    return lib;
}

} // namespace cgitools
