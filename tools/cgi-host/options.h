// SPDX-License-Identifier: MIT
// cgi-host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cgihost {

struct Options {
    std::string listen = "127.0.0.1:8080";
    std::optional<std::string> root;         // none: a working copy of the demo pages
    std::optional<std::string> style_backup; // none: beside the working files
    std::optional<std::string> handlers;     // none: the demonstration handlers
    std::optional<std::string> users_file;   // none: the single identity below
    std::string realm = "cgi-host";
    std::string user = "admin";
    int32_t perm = 0;
    int32_t check_type = 0;
    uint64_t max_body = 8u << 20;
    unsigned timeout_ms = 30000;
    unsigned cgi_timeout_ms = 60000;
    unsigned nonce_lifetime_ms = 300000;
    unsigned threads = 512;
    unsigned per_address = 64;
    std::optional<unsigned> deadline_ms; // none: twice timeout_ms
    unsigned min_rate = 512;
    uint64_t body_memory = 64u << 20;
    bool collector = true;
    std::optional<std::string> collector_program;
};

// Parses argv; prints the usage and exits on --help or a bad flag.
Options parse_options(int argc, char **argv);

// A flag's value that cannot be used: says so and exits with status 2.
[[noreturn]] void usage_error(const std::string &message);

} // namespace cgihost
