// Body intake: the request body from argv[1] or descriptor 0, parsed as a
// JSON document or split into URL-encoded name/value pairs.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <cjson/cJSON.h>

#include "runtime/request.h"

namespace cgi::runtime {

const char *raw_body = nullptr;

namespace {

// The buffer read from descriptor 0, released at the end of the request.
char *owned_body = nullptr;

constexpr size_t kBodyLimit = 16384;
// Host lists are posted whole and may be much larger.
constexpr size_t kHostListLimit = 262144;

size_t body_limit() {
    std::string_view name = cur_name != nullptr ? cur_name : "";
    bool host_list = name.find("gethosts.cgi") != std::string_view::npos ||
                     name.find("sethosts.cgi") != std::string_view::npos;
    return host_list ? kHostListLimit : kBodyLimit;
}

// The digit value that x2c gives a character: bytes from 128 up compare as
// negative and so count as below 'A'.
constexpr unsigned hex_value(char c) {
    auto s = static_cast<signed char>(c);
    return s >= 'A' ? static_cast<unsigned>((s & 0xDF) - 55) : static_cast<unsigned>(s - 48);
}

constexpr signed char pair_byte(char hi, char lo) {
    return static_cast<signed char>((hex_value(hi) * 16 + hex_value(lo)) & 0xFF);
}

constexpr char plus_to_space(char c) {
    return c == '+' ? ' ' : c;
}

// Decodes one token of a URL-encoded body into out, in one pass: '+' is a
// space, '%' and the two characters after it are one byte; a '%' with fewer
// than two characters left in the token stays as it is. Writes the
// terminator; the result is never longer than the token.
void decode_token(std::string_view token, char *out) {
    size_t o = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = plus_to_space(token[i]);
        if (c == '%' && i + 2 < token.size()) {
            out[o++] = static_cast<char>(
                pair_byte(plus_to_space(token[i + 1]), plus_to_space(token[i + 2])));
            i += 2;
        } else {
            out[o++] = c;
        }
    }
    out[o] = '\0';
}

// The end of the token starting at i: the next '=' or '&', or the end.
size_t token_end(std::string_view text, size_t i) {
    size_t end = text.find_first_of("=&", i);
    return end == std::string_view::npos ? text.size() : end;
}

form_node *insert_pair(cgi_form *form, form_node *after, std::string_view name,
                       std::string_view value) {
    form_node *node = node_alloc(name.size(), value.size());
    decode_token(name, node->name);
    decode_token(value, node->value);
    return node_link(form, after, node);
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
    form->json = parse_json_encoded(text);
    if (form->json != nullptr) {
        return 1;
    }
    list_create(form);
    std::string_view body = text != nullptr ? text : "";
    form_node *last = nullptr;
    int count = 0;
    size_t i = 0;
    while (i < body.size()) {
        size_t name_end = token_end(body, i);
        std::string_view name(body.data() + i, name_end - i);
        bool at_last = name_end + 1 == body.size();
        if (name_end < body.size() && body[name_end] == '=' && !at_last) {
            size_t value_start = name_end + 1;
            size_t value_end = token_end(body, value_start);
            std::string_view value(body.data() + value_start, value_end - value_start);
            last = insert_pair(form, last, name, value);
            ++count;
            i = value_end + 1;
            continue;
        }
        // A name without a value. Only a delimiter that closes the body
        // makes it a pair; anywhere else it is malformed and stops the parse.
        last = insert_pair(form, last, name, {});
        if (!at_last) {
            return -1;
        }
        ++count;
        i = name_end + 1;
    }
    return count;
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
    return pair != nullptr ? pair_byte(pair[0], pair[1]) : 0;
}

} // extern "C"
