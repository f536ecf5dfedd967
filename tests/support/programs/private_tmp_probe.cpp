// SPDX-License-Identifier: MIT
// Exits with 0 when a test program gets a /tmp of its own on this machine.
#include "private_tmp.h"

int main() {
    return cgitest::enter_private_tmp() ? 0 : 1;
}
