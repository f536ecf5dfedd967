// SPDX-License-Identifier: MIT
// The response buffer, its cursor and counters, and the append steps.
#include "response/append.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
CGI_API char cgi_buf[CGI_BUF_SIZE];
CGI_API char *p_cgi_buf;
CGI_API int32_t cgi_len;
CGI_API int32_t copy_len;
CGI_API uint32_t snprintf_len;
}

namespace cgi::response {
namespace {

// One fragment is never longer than this, however much room is left.
constexpr int32_t kFragmentLimit = 12288;

// Bytes a step may use at the cursor: what cgi_len offers, never more than
// what is left of cgi_buf, and 0 for a cursor outside it.
size_t room_at(const char *cursor) {
    if (cgi_len <= 0 || cursor < cgi_buf || cursor >= cgi_buf + CGI_BUF_SIZE) {
        return 0;
    }
    size_t left = static_cast<size_t>(cgi_buf + CGI_BUF_SIZE - cursor);
    return static_cast<size_t>(cgi_len) < left ? static_cast<size_t>(cgi_len) : left;
}

void advance(char **cursor, size_t added) {
    snprintf_len = static_cast<uint32_t>(added);
    cgi_len -= static_cast<int32_t>(added);
    *cursor += added;
}

} // namespace

void append(char **cursor, const char *format, ...) {
    copy_len = cgi_len < kFragmentLimit + 1 ? cgi_len : kFragmentLimit;
    size_t room = cursor != nullptr ? room_at(*cursor) : 0;
    if (room > static_cast<size_t>(copy_len)) {
        room = static_cast<size_t>(copy_len);
    }
    if (room == 0) {
        snprintf_len = 0;
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(*cursor, room, format, args);
    va_end(args);
    // What was written, not what the fragment would have needed.
    advance(cursor, strnlen(*cursor, room));
}

void open_brace(char **cursor) {
    if (cursor == nullptr || room_at(*cursor) < 2) {
        snprintf_len = 0;
        return;
    }
    (*cursor)[0] = '{';
    (*cursor)[1] = '\0';
    advance(cursor, 1);
}

void drop_trailing_comma(char **cursor) {
    if (cursor == nullptr || *cursor <= cgi_buf || *cursor > cgi_buf + CGI_BUF_SIZE) {
        return;
    }
    if ((*cursor)[-1] == ',') {
        --*cursor;
    }
}

} // namespace cgi::response
