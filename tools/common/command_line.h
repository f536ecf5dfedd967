// SPDX-License-Identifier: MIT
// The tools' command lines: a table of the options, each with what it does
// with its value; one reader of numbers; and one line for a usage error,
// naming what is wrong and pointing at --help, so that the error does not
// scroll away behind the whole help text.
#pragma once

#include <getopt.h>

#include <charconv>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cgitools {

// Prints "PROGRAM: MESSAGE; try --help" on standard error and exits 2.
[[noreturn]] void usage_error(const char *program, const std::string &message);

// getopt_long for the tools: the next option's value, or -1 after the last.
// An unknown or ambiguous option, a missing value or a value given to an
// option that takes none ends the program through usage_error.
int next_option(const char *program, int argc, char **argv, const char *short_options,
                const option *long_options);

// One long option of a tool: its name, whether it takes a value, and what
// it does with the value (null for an option that takes none).
struct Option {
    const char *name;
    bool takes_value;
    std::function<void(const char *value)> take;
};

// Reads argv's options as next_option does, calling each one's take in the
// order given; -h and --help (after the table's options, so that --h is
// ambiguous wherever a name starts with h) print usage on standard output
// and exit 0. Returns the index of the first operand.
int read_options(const char *program, int argc, char **argv, std::span<const Option> options,
                 const char *usage);

// Takes for the table: the value stored into `to`, and true for a flag.
template <typename T> std::function<void(const char *)> store(T &to) {
    return [&to](const char *value) { to = value; };
}
inline std::function<void(const char *)> raise(bool &to) {
    return [&to](const char *) { to = true; };
}

// text as a decimal number from low to high: digits alone, with a leading
// '-' for a signed T; nothing for anything else.
template <typename T> std::optional<T> read_number(std::string_view text, T low, T high) {
    T value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

} // namespace cgitools
