// SPDX-License-Identifier: MIT
// A request body, URL-encoded or JSON, parsed into a form and read back
// through every accessor: on names the body itself holds and on fixed ones.
// The pairs must be the same whichever search strategy splits the body.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <cgiruntime/cgi.h>

#include "host.h"
#include "runtime/pair_split.h"

namespace {

constexpr const char *kFixedNames[] = {"a", "n", "p000", "ip", "on", "protocol", ""};
constexpr size_t kNamesFromInput = 4;
// A limit the count must stay below, and one past every index field.
constexpr int32_t kLimits[] = {8, 1000};

using cgifuzz::expect;

// The first names of the list, or for a JSON body the first keys of the
// document, copied: the accessors append to the list while they run.
std::vector<std::string> names_in(const cgi_form &form) {
    std::vector<std::string> names;
    for (form_node *n = form.head; n != nullptr && names.size() < kNamesFromInput; n = n->next) {
        names.emplace_back(n->name);
    }
    if (form.json != nullptr) {
        for (cJSON *item = form.json->child; item != nullptr && names.size() < kNamesFromInput;
             item = item->next) {
            if (item->string != nullptr) {
                names.emplace_back(item->string);
            }
        }
    }
    return names;
}

size_t list_length(const cgi_form &form) {
    size_t n = 0;
    for (form_node *node = form.head; node != nullptr; node = node->next) {
        ++n;
    }
    return n;
}

void read_values(cgi_form *form, const char *name) {
    if (const char *value = get_form_value(form, name)) {
        expect(*value != '\0', "get_form_value gave an empty text");
        expect(std::strpbrk(value, "<>'\"\\") == nullptr,
               "get_form_value gave a special character");
    }
    if (const char *value = get_form_vip_value(form, name)) {
        expect(*value != '\0', "get_form_vip_value gave an empty text");
    }
    int32_t number = 0;
    get_form_long(form, name, &number);
    uint32_t address = 0;
    get_form_ipaddr(form, name, &address);
    get_form_bool(form, name);
    for (int32_t limit : kLimits) {
        std::vector<int32_t> flags(static_cast<size_t>(limit));
        cgi_get_multi_value(form, "n", name, limit, flags.data());
        cgi_get_multi_value(form, name, "p", limit, flags.data());
    }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The body split on a padded copy by one search strategy.
template <class Scan> Pairs split_with(const cgifuzz::Text &body, int *result) {
    std::vector<char> text(body.get(), body.get() + std::strlen(body.get()));
    size_t len = text.size();
    text.resize(len + cgi::runtime::kSplitPadding, '\0');
    Pairs pairs;
    *result = cgi::runtime::split_pairs<Scan>(
        text.data(), len, [&](char *name, char *value) { pairs.emplace_back(name, value); });
    return pairs;
}

Pairs pairs_of(const cgi_form &form) {
    Pairs pairs;
    for (form_node *n = form.head; n != nullptr; n = n->next) {
        pairs.emplace_back(n->name, n->value);
    }
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cgifuzz::Text body(data, size);
    cgi_form form{};
    int result = parse_CGI_encoded(&form, body.get());
    if (form.json != nullptr) {
        expect(result == 1, "a JSON body did not give 1");
    } else if (result >= 0) {
        expect(list_length(form) == static_cast<size_t>(result), "pair count is not the list's");
    }

    if (form.json == nullptr) {
        int portable = 0, native = 0;
        Pairs by_words = split_with<cgi::runtime::scan::Portable>(body, &portable);
        expect(split_with<cgi::runtime::scan::Native>(body, &native) == by_words &&
                   native == portable,
               "the search strategies split the body differently");
        expect(pairs_of(form) == by_words && result == portable,
               "parse_CGI_encoded differs from the splitter");
    }

    for (const std::string &name : names_in(form)) {
        read_values(&form, name.c_str());
    }
    for (const char *name : kFixedNames) {
        read_values(&form, name);
    }
    list_clear(&form);
    expect(form.head == nullptr && form.json == nullptr, "list_clear left the form full");

    cgifuzz::Text text(data, size);
    unescape_url(text.get());
    expect(std::strlen(text.get()) <= size, "unescape_url grew the text");
    return 0;
}
