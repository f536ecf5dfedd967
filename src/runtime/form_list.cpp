// The form list: singly linked name/value nodes in insertion order.
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "runtime/request.h"

namespace cgi::runtime {

form_node *node_alloc(size_t name_cap, size_t value_cap) {
    // Node, name and value in one block: one allocation per pair, and
    // list_clear's free() of the node releases the texts too.
    size_t size = sizeof(form_node) + name_cap + 1 + value_cap + 1;
    auto *node = static_cast<form_node *>(std::malloc(size));
    if (node == nullptr) {
        std::exit(1);
    }
    node->name = reinterpret_cast<char *>(node + 1);
    node->value = node->name + name_cap + 1;
    node->next = nullptr;
    return node;
}

form_node *node_link(cgi_form *form, form_node *after, form_node *node) {
    if (form->head == nullptr) {
        form->head = node;
    } else if (after == nullptr) {
        // Nowhere to insert into a non-empty list: a caller's fault that
        // would otherwise lose the node or the list.
        std::exit(1);
    } else {
        node->next = after->next;
        after->next = node;
    }
    return node;
}

} // namespace cgi::runtime

namespace {

const char *or_empty(const char *text) {
    return text != nullptr ? text : "";
}

} // namespace

using cgi::runtime::node_alloc;
using cgi::runtime::node_link;

extern "C" {

CGI_API char *newstr(const char *text) {
    text = or_empty(text);
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

CGI_API void list_create(cgi_form *form) {
    if (form != nullptr) {
        form->head = nullptr;
    }
}

CGI_API form_node *list_next(form_node *node) {
    return node != nullptr ? node->next : nullptr;
}

CGI_API int on_list(cgi_form *, form_node *node) {
    return node != nullptr ? 1 : 0;
}

CGI_API int on_list_debug(cgi_form *form, form_node *node) {
    if (form == nullptr || node == nullptr) {
        return 0;
    }
    for (form_node *n = form->head; n != nullptr; n = n->next) {
        if (n == node) {
            return 1;
        }
    }
    return 0;
}

CGI_API void list_traverse(cgi_form *form, form_visit_fn visit) {
    if (form == nullptr || visit == nullptr) {
        return;
    }
    for (form_node *n = form->head; n != nullptr; n = n->next) {
        visit(n->name, n->value);
    }
}

CGI_API form_node *list_insafter(cgi_form *form, form_node *after, const char *name,
                                 const char *value) {
    if (form == nullptr) {
        return nullptr;
    }
    name = or_empty(name);
    value = or_empty(value);
    size_t name_len = std::strlen(name);
    size_t value_len = std::strlen(value);
    form_node *node = node_alloc(name_len, value_len);
    std::memcpy(node->name, name, name_len + 1);
    std::memcpy(node->value, value, value_len + 1);
    return node_link(form, after, node);
}

CGI_API form_node *add_node_2_list(cgi_form *form, const char *name, const char *value) {
    if (form == nullptr) {
        return nullptr;
    }
    form_node *tail = form->head;
    while (tail != nullptr && tail->next != nullptr) {
        tail = tail->next;
    }
    return list_insafter(form, tail, name, value);
}

CGI_API void list_clear(cgi_form *form) {
    if (form == nullptr) {
        return;
    }
    if (form->json != nullptr) {
        cJSON_Delete(form->json);
        form->json = nullptr;
    }
    while (form->head != nullptr) {
        form_node *next = form->head->next;
        std::free(form->head);
        form->head = next;
    }
}

} // extern "C"
