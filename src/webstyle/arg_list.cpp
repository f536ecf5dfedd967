// SPDX-License-Identifier: MIT
#include "webstyle/arg_list.h"

#include <cstdlib>
#include <cstring>

#include "webstyle/dir_ptr.h"

namespace cgi::webstyle {

ArgList::ArgList(std::initializer_list<const char *> leading) {
    for (const char *text : leading) {
        add(text);
    }
}

const char *const *ArgList::argv() {
    if (failed_) {
        return nullptr;
    }
    vector_.reset(static_cast<const char **>(std::malloc((count_ + 1) * sizeof(char *))));
    if (!vector_) {
        return nullptr;
    }
    const char *text = texts_.get();
    for (size_t i = 0; i < count_; ++i) {
        vector_.get()[i] = text;
        text += std::strlen(text) + 1;
    }
    vector_.get()[count_] = nullptr;
    return vector_.get();
}

void ArgList::append(std::string_view a, std::string_view b, std::string_view c) {
    size_t need = a.size() + b.size() + c.size() + 1;
    if (failed_ || !reserve(need)) {
        failed_ = true;
        return;
    }
    char *out = texts_.get() + used_;
    std::memcpy(out, a.data(), a.size());
    std::memcpy(out + a.size(), b.data(), b.size());
    std::memcpy(out + a.size() + b.size(), c.data(), c.size());
    out[need - 1] = '\0';
    used_ += need;
    ++count_;
}

bool ArgList::reserve(size_t need) {
    if (capacity_ - used_ >= need) {
        return true;
    }
    size_t capacity = capacity_ * 2 > used_ + need ? capacity_ * 2 : used_ + need + 512;
    void *grown = std::realloc(texts_.get(), capacity);
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(texts_.release());
    texts_.reset(static_cast<char *>(grown));
    capacity_ = capacity;
    return true;
}

bool add_entries(ArgList &args, const char *dir, Hidden hidden) {
    DirPtr listing(opendir(dir));
    if (!listing) {
        return false;
    }
    while (const dirent *entry = readdir(listing.get())) {
        if (entry->d_name[0] != '.' ||
            (hidden == Hidden::kIncluded && !is_dot_or_dot_dot(entry->d_name))) {
            args.add_entry(dir, entry->d_name);
        }
    }
    return true;
}

} // namespace cgi::webstyle
