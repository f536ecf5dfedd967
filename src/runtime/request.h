// SPDX-License-Identifier: MIT
// State of the request being served, shared by the runtime's files.
#pragma once

#include <cstddef>

#include <cgiruntime/form.h>

namespace cgi::runtime {

// The CGI name of the current request, while main runs; null otherwise.
extern const char *cur_name;
// The body text of the current request (argv[1] or the read buffer).
extern const char *raw_body;

// Releases the buffer that reading descriptor 0 allocated, if any.
void release_body();

// Puts the time zone of /tmp/time_tz into the environment.
void load_time_zone();

// Sends the usage report for a permitted call to the statistics collector.
void report_func_stat(const char *name);

// A node whose name and value live in the same block, so that one free()
// releases all three. The caller fills name[0..name_cap] and
// value[0..value_cap]; the process ends with status 1 when memory is short.
form_node *node_alloc(size_t name_cap, size_t value_cap);
// Links node into form after `after` as list_insafter does.
form_node *node_link(cgi_form *form, form_node *after, form_node *node);

// The nodes of one parse and the texts they point into share one block.
// Nodes may leave the form they were parsed into (a handler may unlink
// them or move them to another form), so the block counts its nodes that
// list_clear has not yet released and goes when the last of them does.
struct NodeBlock {
    NodeBlock *next_live; // the blocks that still have nodes on some list
    form_node *nodes;     // nodes[0..used) came from the parse
    size_t used;
    size_t live;
    char *text;
};

// A block for up to node_cap nodes and text_size bytes of text; the process
// ends with status 1 when memory is short.
NodeBlock *node_block_alloc(size_t node_cap, size_t text_size);
// Hands the block's first `used` nodes (at least one) over to the lists.
void node_block_publish(NodeBlock *block, size_t used);

} // namespace cgi::runtime
