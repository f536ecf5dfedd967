// SPDX-License-Identifier: MIT
// The platform's time service, passed through for handlers.
#include <cgiruntime/host.h>
#include <cgiruntime/validate.h>

extern "C" CGI_API long igd_cgi_time_env(long a, long b, long c, long d) {
    return get_other_time(a, b, c, d);
}
