// SPDX-License-Identifier: MIT
// One request in a program of its own, for fork_compare: loads the handler
// library (which brings the module in), as the launcher does once, and
// runs the request through the module's main.
//   spawned-request HANDLERS.so PATH
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

typedef int (*main_fn)(int, char **);

int main(int argc, char **argv) {
    if (argc != 3 || dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL) == NULL) {
        return 126;
    }
    void *module = dlopen(CGI_MODULE_SONAME, RTLD_NOW | RTLD_NOLOAD);
    main_fn module_main = module != NULL ? (main_fn)dlsym(module, "main") : NULL;
    if (module_main == NULL) {
        return 126;
    }
    char *request[] = {argv[2], NULL};
    module_main(1, request);
    _exit(0);
}
