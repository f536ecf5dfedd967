// SPDX-License-Identifier: MIT
// Runs a command in a /tmp of its own, as every test program runs itself:
// for the tests that are scripts or other programs. The command finds
// CGI_PRIVATE_TMP=1 in its environment when it has one.
//   private_tmp_run COMMAND [ARG...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "private_tmp.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: private_tmp_run COMMAND [ARG...]\n");
        return 2;
    }
    if (cgitest::enter_private_tmp()) {
        setenv("CGI_PRIVATE_TMP", "1", 1);
    } else {
        unsetenv("CGI_PRIVATE_TMP");
    }
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
