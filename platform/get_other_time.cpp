// SPDX-License-Identifier: MIT
// The least a platform time service does: the current time in seconds.
#include <ctime>

#include <cgiruntime/host.h>

extern "C" long get_other_time(long, long, long, long) {
    return static_cast<long>(std::time(nullptr));
}
