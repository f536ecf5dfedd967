// SPDX-License-Identifier: MIT
#include "knowledge.h"

#include <algorithm>
#include <cstring>

#include "hooks.h"

namespace cgifuzz {
namespace {

constexpr size_t kMostFields = 256;
constexpr size_t kMostConstants = 32;
constexpr size_t kMostFormats = 8;
constexpr size_t kMostBounds = 16;
constexpr size_t kLongestConstant = 128;

std::vector<Field> &fields() {
    static std::vector<Field> all;
    return all;
}

Field *field_for(std::string_view name) {
    for (Field &field : fields()) {
        if (field.name == name) {
            return &field;
        }
    }
    if (name.empty() || fields().size() == kMostFields) {
        return nullptr;
    }
    fields().push_back(Field{std::string(name), 0, {}, {}, {}});
    return &fields().back();
}

template <typename T> void add_once(std::vector<T> &to, T item, size_t most) {
    if (to.size() < most && std::find(to.begin(), to.end(), item) == to.end()) {
        to.push_back(std::move(item));
    }
}

struct Noted {
    char name[kNameSize];
    int64_t value;
};
std::vector<Noted> g_numbers; // of this request
std::vector<Noted> g_words;

void note(std::vector<Noted> &to, const char *name, int64_t value) {
    if (name == nullptr || to.size() == kMaxFields) {
        return;
    }
    for (const Noted &noted : to) {
        if (noted.value == value && std::string_view(noted.name) == name) {
            return;
        }
    }
    Noted noted{};
    copy_text(noted.name, name);
    noted.value = value;
    to.push_back(noted);
}

void learn_judge_of(const std::vector<Noted> &from, int64_t value, Judge judge) {
    for (const Noted &noted : from) {
        if (noted.value == value) {
            learn_judge_of_field(noted.name, judge);
        }
    }
}

} // namespace

const Field *field_named(std::string_view name) {
    for (const Field &field : fields()) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

const char *field_of_text(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    for (const Received &got : received()) {
        if (got.value != nullptr && text >= got.value && text <= got.value + got.size) {
            return got.name;
        }
    }
    std::string_view wanted(text, strnlen(text, 4 * kMaxBody));
    if (wanted.empty()) {
        return nullptr;
    }
    const char *containing = nullptr;
    for (const Received &got : received()) {
        std::string_view value(got.value != nullptr ? got.value : "", got.size);
        if (value == wanted) {
            return got.name;
        }
        if (containing == nullptr && wanted.size() >= 3 &&
            value.find(wanted) != std::string_view::npos) {
            containing = got.name;
        }
    }
    return containing;
}

void learn_judge_of_field(const char *name, Judge judge) {
    if (Field *field = name != nullptr ? field_for(name) : nullptr) {
        field->judges |= judge;
    }
}

void learn_judge(const char *text, Judge judge) {
    learn_judge_of_field(field_of_text(text), judge);
}

void learn_judge_of_word(uint32_t word, Judge judge) {
    learn_judge_of(g_words, word, judge);
}

void learn_judge_of_number(int64_t number, Judge judge) {
    learn_judge_of(g_numbers, number, judge);
}

void learn_constant(const char *name, std::string_view constant) {
    Field *field = name != nullptr ? field_for(name) : nullptr;
    if (field != nullptr && !constant.empty()) {
        add_once(field->constants, std::string(constant.substr(0, kLongestConstant)),
                 kMostConstants);
    }
}

void learn_format(const char *text, const char *format) {
    const char *name = field_of_text(text);
    Field *field = name != nullptr && format != nullptr ? field_for(name) : nullptr;
    if (field != nullptr) {
        add_once(field->formats, std::string(format, strnlen(format, kLongestConstant)),
                 kMostFormats);
    }
}

void learn_bound(int64_t value, int64_t constant) {
    for (const Noted &noted : g_numbers) {
        if (noted.value == value) {
            if (Field *field = field_for(noted.name)) {
                add_once(field->bounds, constant, kMostBounds);
            }
        }
    }
}

void learn_bound_of_field(const char *name, int64_t constant) {
    if (Field *field = name != nullptr ? field_for(name) : nullptr) {
        add_once(field->bounds, constant, kMostBounds);
    }
}

void note_number(const char *name, int64_t number) {
    note(g_numbers, name, number);
}

void note_word(const char *name, uint32_t word) {
    note(g_words, name, word);
}

void forget_request_values() {
    g_numbers.clear();
    g_words.clear();
}

} // namespace cgifuzz
