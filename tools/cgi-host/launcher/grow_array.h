// SPDX-License-Identifier: MIT
// A growing array of plain records on malloc: the launcher carries no C++
// runtime, whose operator new std::vector would need.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace cgihost {

template <typename T> class GrowArray {
    static_assert(std::is_trivially_copyable_v<T>, "records moved as bytes");

  public:
    GrowArray() = default;
    ~GrowArray() { std::free(items_); }
    GrowArray(const GrowArray &) = delete;
    GrowArray &operator=(const GrowArray &) = delete;

    // False when there is no memory for one more.
    bool push_back(const T &item) {
        if (size_ == capacity_) {
            size_t more = capacity_ == 0 ? 16 : capacity_ * 2;
            void *grown = std::realloc(items_, more * sizeof(T));
            if (grown == nullptr) {
                return false;
            }
            items_ = static_cast<T *>(grown);
            capacity_ = more;
        }
        items_[size_++] = item;
        return true;
    }
    // Removes item i, the last one taking its place.
    void remove_at(size_t i) { items_[i] = items_[--size_]; }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return items_; }
    T &operator[](size_t i) { return items_[i]; }
    const T &operator[](size_t i) const { return items_[i]; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }

  private:
    T *items_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace cgihost
