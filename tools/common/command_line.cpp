// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace cgitools {
namespace {

// The long option that name stands for: itself, or the one option it
// abbreviates (getopt_long takes any unambiguous prefix); null for none,
// and for an ambiguous prefix, which count_out then counts.
const option *long_option(std::string_view name, const option *long_options, int &count_out) {
    const option *found = nullptr;
    count_out = 0;
    for (const option *o = long_options; o->name != nullptr; ++o) {
        if (name == o->name) {
            count_out = 1;
            return o;
        }
        if (std::string_view(o->name).starts_with(name)) {
            found = o;
            ++count_out;
        }
    }
    return count_out == 1 ? found : nullptr;
}

// Appended piece by piece: GCC 12 warns, wrongly, of an overlap in the
// insert that "text" + std::string compiles to.
std::string words(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text += part;
    }
    return text;
}

} // namespace

void usage_error(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s; try --help\n", program, message.c_str());
    std::exit(2);
}

int next_option(const char *program, int argc, char **argv, const char *short_options,
                const option *long_options) {
    // A leading ':' tells a missing value (':') from an unknown option ('?').
    const std::string shorts = std::string(":") + short_options;
    opterr = 0;
    int c = getopt_long(argc, argv, shorts.c_str(), long_options, nullptr);
    if (c != '?' && c != ':') {
        return c;
    }
    // getopt_long has moved past a long option in error, so it is the word
    // before optind. A short one may sit inside a group such as -hx, where
    // that word is an earlier one: optopt then holds the letter, which no
    // long option there has for its value.
    std::string_view word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    int count = 0;
    const option *known = nullptr;
    std::string_view name;
    if (word.starts_with("--")) {
        name = word.substr(2, word.find('=') - 2);
        known = long_option(name, long_options, count);
    }
    bool is_long =
        word.starts_with("--") &&
        (optopt == 0 || (known != nullptr && known->flag == nullptr && known->val == optopt));
    if (!is_long) {
        const char letter[] = {'-', static_cast<char>(optopt), '\0'};
        usage_error(program, c == ':' ? words({"option ", letter, " needs a value"})
                                      : words({"unknown option ", letter}));
    }
    if (known != nullptr) {
        usage_error(program, words({"option --", known->name,
                                    c == ':' ? " needs a value" : " takes no value"}));
    }
    usage_error(program, words({count > 1 ? "ambiguous option --" : "unknown option --", name}));
}

int read_options(const char *program, int argc, char **argv, std::span<const Option> options,
                 const char *usage) {
    // Each option's getopt value is 256 past its place in the table, clear
    // of every character.
    constexpr int kFirst = 256;
    std::vector<option> table;
    table.reserve(options.size() + 2);
    for (size_t i = 0; i < options.size(); ++i) {
        table.push_back({options[i].name, options[i].takes_value ? required_argument : no_argument,
                         nullptr, kFirst + static_cast<int>(i)});
    }
    table.push_back({"help", no_argument, nullptr, 'h'});
    table.push_back({nullptr, 0, nullptr, 0});
    int c;
    while ((c = next_option(program, argc, argv, "h", table.data())) != -1) {
        if (c == 'h') {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        options[static_cast<size_t>(c - kFirst)].take(optarg);
    }
    return optind;
}

} // namespace cgitools
