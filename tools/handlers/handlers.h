// The demonstration handlers behind the table in table.cpp.
#pragma once

#include <cgiruntime/cgi.h>

namespace demo {

// {"pairs":[{"name":..,"value":..},..]}: the form as the module parsed it.
int32_t echo(int32_t zero, cgi_form *form, char **page);
// The current user and the client address as the module saw them.
int32_t whoami(int32_t zero, cgi_form *form, char **page);

} // namespace demo
