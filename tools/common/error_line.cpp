// SPDX-License-Identifier: MIT
#include "error_line.h"

#include <unistd.h>

#include <string>

namespace cgitools {

void error_line(std::string_view program, std::string_view text) {
    std::string line;
    line.reserve(program.size() + text.size() + 3);
    line.append(program).append(": ").append(text) += '\n';
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

} // namespace cgitools
