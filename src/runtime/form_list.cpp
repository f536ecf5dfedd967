// SPDX-License-Identifier: MIT
// The form list: singly linked name/value nodes in insertion order.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "runtime/request.h"

namespace cgi::runtime {
namespace {

// Memory exhaustion in the list toolkit ends the process.
[[noreturn]] void out_of_memory() {
    std::exit(1);
}

} // namespace

form_node *node_alloc(size_t name_cap, size_t value_cap) {
    // Node, name and value in one block: one allocation per pair, and
    // list_clear's free() of the node releases the texts too.
    size_t size = sizeof(form_node) + name_cap + 1 + value_cap + 1;
    auto *node = static_cast<form_node *>(std::malloc(size));
    if (node == nullptr) {
        out_of_memory();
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

namespace {

// Blocks with nodes still on some list. A request has one; a handler that
// parses forms of its own adds one per form until it clears them.
NodeBlock *live_blocks = nullptr;

size_t checked_add(size_t a, size_t b) {
    size_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        out_of_memory();
    }
    return sum;
}

bool holds(const NodeBlock *block, const form_node *node) {
    // One unsigned comparison: addresses below the block wrap to large.
    auto offset = reinterpret_cast<uintptr_t>(node) - reinterpret_cast<uintptr_t>(block->nodes);
    return offset < block->used * sizeof(form_node);
}

NodeBlock *block_of(const form_node *node) {
    for (NodeBlock *block = live_blocks; block != nullptr; block = block->next_live) {
        if (holds(block, node)) {
            return block;
        }
    }
    return nullptr;
}

// Gives back `released` nodes of block; the last of them takes the block.
void release_from(NodeBlock *block, size_t released) {
    block->live -= released;
    if (block->live != 0) {
        return;
    }
    NodeBlock **link = &live_blocks;
    while (*link != block) {
        link = &(*link)->next_live;
    }
    *link = block->next_live;
    std::free(block);
}

// Releases every node of a list. A node of a parse counts against its
// block; any other node (list_insafter's, or one a handler allocated and
// linked in) is its own allocation. Nodes of one block mostly follow each
// other in memory as in the list: such runs are counted without chasing
// each link, which the next node's address already predicts.
void release_list(form_node *node) {
    while (node != nullptr) {
        NodeBlock *block = block_of(node);
        if (block == nullptr) {
            form_node *next = node->next;
            std::free(node);
            node = next;
            continue;
        }
        size_t run = 1;
        const form_node *last = block->nodes + block->used - 1;
        while (node != last && node->next == node + 1) {
            ++node;
            ++run;
        }
        node = node->next;
        release_from(block, run);
    }
}

} // namespace

NodeBlock *node_block_alloc(size_t node_cap, size_t text_size) {
    if (node_cap > (SIZE_MAX - sizeof(NodeBlock)) / sizeof(form_node)) {
        out_of_memory();
    }
    size_t text_at = sizeof(NodeBlock) + node_cap * sizeof(form_node);
    auto *block = static_cast<NodeBlock *>(std::malloc(checked_add(text_at, text_size)));
    if (block == nullptr) {
        out_of_memory();
    }
    block->next_live = nullptr;
    block->nodes = reinterpret_cast<form_node *>(block + 1);
    block->used = 0;
    block->live = 0;
    block->text = reinterpret_cast<char *>(block) + text_at;
    return block;
}

void node_block_publish(NodeBlock *block, size_t used) {
    block->used = used;
    block->live = used;
    block->next_live = live_blocks;
    live_blocks = block;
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
    cgi::runtime::release_list(form->head);
    form->head = nullptr;
}

} // extern "C"
