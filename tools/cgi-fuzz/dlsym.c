// SPDX-License-Identifier: MIT
// The stand-in for dlsym, in C for a guaranteed tail call: a lookup with
// RTLD_NEXT must reach libc with the caller's own return address, which
// decides where the search starts. The judging is in interpose.cpp.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>

typedef void *(*lookup_fn)(void *, const char *);

lookup_fn cgifuzz_libc_dlsym(void) __attribute__((visibility("hidden")));
void *cgifuzz_dlsym_judged(void *handle, const char *name, const void *pc)
    __attribute__((visibility("hidden")));

__attribute__((no_sanitize("address", "undefined"))) void *dlsym(void *handle, const char *name) {
    lookup_fn real_dlsym = cgifuzz_libc_dlsym();

    if (handle == RTLD_NEXT || handle == RTLD_DEFAULT)
        __attribute__((musttail)) return real_dlsym(handle, name);
    return cgifuzz_dlsym_judged(handle, name, __builtin_return_address(0));
}
