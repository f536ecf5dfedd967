// SPDX-License-Identifier: MIT
// Reading the request's values by name, whichever encoding the body used.
// A JSON body's values are pulled out of the document on first use,
// cleaned, decoded and cached as form nodes.
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <cgiruntime/codec.h>
#include <cgiruntime/host.h>
#include <cgiruntime/validate.h>

#include "decimal.h"
#include "free_ptr.h"
#include "runtime/request.h"

static_assert(offsetof(form_node, name) == 0 && offsetof(form_node, value) == sizeof(void *) &&
              offsetof(form_node, next) == 2 * sizeof(void *));
static_assert(offsetof(cgi_form, head) == 0 && offsetof(cgi_form, json) == sizeof(void *) &&
              offsetof(cgi_form, log_ip) == 2 * sizeof(void *));

namespace {

using Text = cgi::FreePtr<char>;

// Markup and quoting characters that no plain value may hold, as a table
// so that a value is tested in one pass.
constexpr std::string_view kSpecialChars = "<>'\"\\";
constexpr auto kIsSpecial = [] {
    std::array<bool, 256> table{};
    for (char c : kSpecialChars) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool has_special_char(const char *text) {
    for (auto p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        if (kIsSpecial[*p]) {
            return true;
        }
    }
    return false;
}

constexpr size_t kMultiKeySize = 64;
constexpr size_t kMultiBaseMax = 60;
constexpr int kMultiMaxFields = 999;

// Removes every c from text, closing up the rest.
void strip_char(char *text, char c) {
    if (text == nullptr || c == '\0' || static_cast<unsigned char>(c) >= 128) {
        return;
    }
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in) {
        if (*in != c) {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// Decodes '+', %XX and \uXXXX in place; left as it is when decoding fails.
void deunicode_value(char *text) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    size_t len = std::strlen(text);
    Text decoded(static_cast<char *>(std::calloc(len + 1, 1)));
    if (!decoded) {
        return;
    }
    auto n = static_cast<int32_t>(len);
    if (urldeunicode(text, n, decoded.get(), n + 1) == 0) {
        // The decoded text is never longer than the original.
        size_t out_len = strnlen(decoded.get(), len);
        std::memset(text, 0, len);
        std::memcpy(text, decoded.get(), out_len);
    }
}

// The first node named name; for a JSON body the document's value, cached
// at the tail of the list on first use. Null when there is none.
form_node *find_value(cgi_form *form, const char *name) {
    if (form == nullptr || name == nullptr) {
        return nullptr;
    }
    form_node *tail = nullptr;
    for (form_node *n = form->head; n != nullptr; n = n->next) {
        if (std::strcmp(n->name, name) == 0) {
            return n;
        }
        tail = n;
    }
    if (form->json == nullptr) {
        return nullptr;
    }
    Text text(json_get_form_value(form->json, name));
    if (!text) {
        return nullptr;
    }
    strip_char(text.get(), '"');
    deunicode_value(text.get());
    return list_insafter(form, tail, name, text.get());
}

char *present(form_node *node) {
    return node != nullptr && node->value[0] != '\0' ? node->value : nullptr;
}

} // namespace

extern "C" {

CGI_API int cgi_check_special_char(const char *text) {
    if (text == nullptr || !has_special_char(text)) {
        return 0;
    }
    console_printf("Error: %s have special char[<>'\"\\]!!!\n", text);
    return 1;
}

CGI_API char *get_form_value(cgi_form *form, const char *name) {
    form_node *node = find_value(form, name);
    if (node == nullptr || cgi_check_special_char(node->value)) {
        return nullptr;
    }
    return present(node);
}

CGI_API char *get_form_vip_value(cgi_form *form, const char *name) {
    return present(find_value(form, name));
}

CGI_API char *json_get_form_value(cJSON *doc, const char *name) {
    return doc != nullptr && name != nullptr ? json_get_string(doc, name) : nullptr;
}

CGI_API int get_form_long(cgi_form *form, const char *name, int32_t *out) {
    const char *value = get_form_value(form, name);
    if (value == nullptr || out == nullptr) {
        return -1;
    }
    int64_t n = cgi::read_decimal(value);
    // 0 is also the answer for no digits: only a leading '0' means zero.
    if ((n == 0 && value[0] != '0') || !cgi::fits_int32(n)) {
        return -1;
    }
    *out = static_cast<int32_t>(n);
    return 0;
}

CGI_API const char *get_form_ipaddr(cgi_form *form, const char *name, uint32_t *out) {
    const char *value = get_form_value(form, name);
    if (value == nullptr) {
        return "missing IP address item";
    }
    uint32_t addr = 0;
    int32_t prefix = 0;
    if (const char *error = parse_ipad(&addr, &prefix, value)) {
        return error;
    }
    if (out != nullptr) {
        *out = addr;
    }
    return nullptr;
}

CGI_API int get_form_bool(cgi_form *form, const char *name) {
    const char *value = get_form_value(form, name);
    return value != nullptr && (value[0] == 'T' || value[0] == 't') ? 1 : 0;
}

CGI_API int cgi_get_multi_value(cgi_form *form, const char *count_name, const char *base,
                                int32_t limit, int32_t *flags) {
    char key[kMultiKeySize] = {};
    const char *count_text = get_form_value(form, count_name);
    // Numbers are compared whole, so that none wraps below the limit.
    int64_t count = count_text != nullptr ? cgi::read_decimal(count_text) : 0;
    if (count < 0 || count >= limit || flags == nullptr) {
        return -1;
    }
    // Three digits follow the base name, so the key stays inside its area.
    // A null base is the empty one; memcpy takes no null pointer, even for
    // no bytes.
    size_t base_len = base != nullptr ? strnlen(base, kMultiBaseMax) : 0;
    if (base_len != 0) {
        std::memcpy(key, base, base_len);
    }
    for (int i = 0; i < count && i < kMultiMaxFields; ++i) {
        key[base_len] = static_cast<char>('0' + i / 100);
        key[base_len + 1] = static_cast<char>('0' + i / 10 % 10);
        key[base_len + 2] = static_cast<char>('0' + i % 10);
        const char *value = get_form_value(form, key);
        if (value == nullptr) {
            return -1;
        }
        int64_t idx = cgi::read_decimal(value);
        if (idx < 0 || idx >= limit) {
            return -1;
        }
        flags[idx] = 1;
    }
    return 0;
}

} // extern "C"
