// SPDX-License-Identifier: MIT
// Body intake: the request body from argv[1] or descriptor 0, parsed as a
// JSON document or split into URL-encoded name/value pairs.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <cgiruntime/host_contract.h>
#include <cjson/cJSON.h>

#include "runtime/pair_split.h"
#include "runtime/request.h"

namespace cgi::runtime {

const char *raw_body = nullptr;

namespace {

// The buffer read from descriptor 0, released at the end of the request.
char *owned_body = nullptr;

// How many bytes of descriptor 0 one read takes for the current CGI name.
size_t body_limit() {
    return cgi::contract::body_limit_for(cur_name != nullptr ? cur_name : "");
}

// cJSON reads a value after a byte order mark at the very start and after
// bytes 1 to 32, and every value begins with one of these bytes. A body
// that begins otherwise is refused by cJSON, so it need not be offered.
constexpr bool begins_json_value(unsigned char c) {
    return c == 'n' || c == 'f' || c == 't' || c == '"' || c == '-' || (c >= '0' && c <= '9') ||
           c == '[' || c == '{';
}

bool may_be_json(const char *text) {
    if (text == nullptr) {
        return false;
    }
    auto p = reinterpret_cast<const unsigned char *>(text);
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
    }
    while (*p >= 0x01 && *p <= 0x20) {
        ++p;
    }
    return begins_json_value(*p);
}

// Splits a URL-encoded body into the form's list: one block holds a copy
// of the body, decoded in place, and the nodes that point into it.
int parse_pairs(cgi_form *form, std::string_view body) {
    using Scan = scan::Native;
    // Every pair but a last one without a value has a name ended by '='.
    size_t node_cap = Scan::count(body.data(), body.size(), '=') + 1;
    NodeBlock *block = node_block_alloc(node_cap, body.size() + kSplitPadding);
    std::memcpy(block->text, body.data(), body.size());
    std::memset(block->text + body.size(), 0, kSplitPadding);

    form_node *nodes = block->nodes;
    size_t used = 0;
    int result = split_pairs<Scan>(block->text, body.size(), [&](char *name, char *value) {
        nodes[used] = form_node{name, value, &nodes[used + 1]};
        ++used;
    });
    nodes[used - 1].next = nullptr;
    form->head = nodes;
    node_block_publish(block, used);
    return result;
}

} // namespace

void release_body() {
    if (owned_body != nullptr && raw_body == owned_body) {
        raw_body = nullptr;
    }
    std::free(owned_body);
    owned_body = nullptr;
}

} // namespace cgi::runtime

using namespace cgi::runtime;

extern "C" {

CGI_API char *get_POST(void) {
    size_t limit = body_limit();
    auto *buffer = static_cast<char *>(std::calloc(limit + 1, 1));
    if (buffer == nullptr) {
        return nullptr;
    }
    // One read: the host hands the whole body over at once. A failed or
    // short read leaves the rest zero.
    ssize_t ignored = read(0, buffer, limit);
    (void)ignored;
    return buffer;
}

CGI_API int read_cgi_input(cgi_form *form, char *text) {
    const char *body = text;
    if (body == nullptr) {
        release_body();
        owned_body = get_POST();
        body = owned_body;
    }
    raw_body = body;
    return parse_CGI_encoded(form, body);
}

CGI_API cJSON *parse_json_encoded(const char *text) {
    return text != nullptr ? cJSON_Parse(text) : nullptr;
}

CGI_API int parse_CGI_encoded(cgi_form *form, const char *text) {
    if (form == nullptr) {
        return 0;
    }
    form->json = may_be_json(text) ? parse_json_encoded(text) : nullptr;
    if (form->json != nullptr) {
        return 1;
    }
    list_create(form);
    std::string_view body = text != nullptr ? text : "";
    return body.empty() ? 0 : parse_pairs(form, body);
}

CGI_API void unescape_url(char *text) {
    if (text == nullptr) {
        return;
    }
    size_t w = 0;
    for (size_t r = 0; text[r] != '\0'; ++r, ++w) {
        if (text[r] == '%' && text[r + 1] != '\0' && text[r + 2] != '\0') {
            text[w] = static_cast<char>(pair_byte(text[r + 1], text[r + 2]));
            r += 2;
        } else {
            text[w] = text[r];
        }
    }
    text[w] = '\0';
}

CGI_API signed char x2c(const char *pair) {
    return pair != nullptr ? pair_byte(pair[0], pair[1]) : static_cast<signed char>(0);
}

} // extern "C"
