// SPDX-License-Identifier: MIT
// The stand-ins for the module's exports pass each call on to the module's
// own definition, looked up once.
#pragma once

#include <dlfcn.h>

namespace cgifuzz {

// The module the handler library links (set once it is loaded).
void *module_handle();

template <typename F> F in_module(const char *name) {
    return reinterpret_cast<F>(dlsym(module_handle(), name));
}

} // namespace cgifuzz

#define MODULE(name) static auto real = ::cgifuzz::in_module<decltype(&::name)>(#name)
