// SPDX-License-Identifier: MIT
// A small reader of shell command text: enough of the grammar to know which
// words start commands. It splits the text into simple commands at the
// control operators, removes quotes the way the shell does, reads command
// substitutions, arithmetic and parameter expansions for the commands nested
// in them, skips comments, redirections and here-document bodies, and looks
// through the words that run their arguments (eval, exec, env, sh -c...).
// Text it cannot make sense of is read as plain words: nothing here throws
// or reads outside the text, whatever the text is.
#include "shell_words.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace cgifuzz {
namespace {

// Deeper nesting than any real command; past it the rest is not read.
constexpr int kMaxDepth = 64;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool ends_word(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '<' || c == '>';
}
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

std::string_view base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// argv[0] of a login shell starts with '-'.
bool is_shell(std::string_view program) {
    std::string_view name = base_name(program);
    if (!name.empty() && name[0] == '-') {
        name.remove_prefix(1);
    }
    return is_one_of(name, {"sh", "bash", "dash", "ash", "hush", "ksh", "mksh", "zsh"});
}

bool is_multicall(std::string_view program) {
    return is_one_of(base_name(program), {"busybox", "toybox"});
}

// The command text of a shell's arguments (after the shell's own name) when
// they hold -c, alone or among other flags: the first operand after the
// options. -o and -O take an argument of their own.
bool shell_command_text(std::span<const std::string_view> args, std::string_view &text) {
    bool has_c = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string_view arg = args[k];
        if (arg == "--" || arg == "-") {
            if (has_c && k + 1 < args.size()) {
                text = args[k + 1];
                return true;
            }
            return false;
        }
        if (arg.size() > 1 && arg.starts_with("--")) {
            continue;
        }
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '+')) {
            if (arg[0] == '-' && arg.find('c') != std::string_view::npos) {
                has_c = true;
            }
            if (arg.find_first_of("oO") != std::string_view::npos) {
                ++k;
            }
            continue;
        }
        if (!has_c) {
            return false;
        }
        text = arg;
        return true;
    }
    return false;
}

// The words in front of the program that a command such as env, exec or
// nohup starts: its options, and env's assignments.
std::span<const std::string_view> skip_options(std::span<const std::string_view> words) {
    while (!words.empty() &&
           (words[0].starts_with('-') || words[0].find('=') != std::string_view::npos)) {
        words = words.subspan(1);
    }
    return words;
}

struct Word {
    std::string text; // after quote removal
    bool quoted = false;
    bool expanded = false;   // holds an expansion: what it becomes is not known here
    bool assignment = false; // NAME=... with the name and '=' unquoted
};

struct HereDoc {
    std::string delimiter;
    bool quoted;
    bool strip_tabs;
};

bool runs_word(std::string_view command, std::string_view planted, int depth);

// Whether the simple command of these words (assignments dropped, quotes
// removed) runs `planted`: as its program, or through a word that runs
// its arguments.
bool simple_command_runs(std::span<const std::string_view> words, std::string_view planted,
                         int depth) {
    while (!words.empty()) {
        const std::string_view program = words[0];
        if (program == planted) {
            return true;
        }
        words = words.subspan(1);
        if (is_one_of(base_name(program),
                      {"exec", "command", "nohup", "env", "time", "sudo", "busybox", "toybox"})) {
            words = skip_options(words);
            continue;
        }
        if (program == "eval") {
            std::string joined;
            for (std::string_view word : words) {
                joined += word;
                joined += ' ';
            }
            return runs_word(joined, planted, depth + 1);
        }
        std::string_view text;
        if (is_shell(program) && shell_command_text(words, text)) {
            return runs_word(text, planted, depth + 1);
        }
        return false;
    }
    return false;
}

class Reader {
  public:
    Reader(std::string_view text, std::string_view planted, int depth)
        : s_(text), planted_(planted), depth_(depth) {}

    bool commands() {
        if (depth_ <= kMaxDepth) {
            list(false);
        }
        return found_;
    }

    // The body of a here-document whose delimiter was not quoted: only
    // its expansions can run anything.
    bool expansions() {
        Word ignored;
        while (!at_end() && depth_ <= kMaxDepth) {
            const char c = s_[i_];
            if (c == '\\') {
                i_ += 2;
            } else if (c == '$') {
                dollar(ignored);
            } else if (c == '`') {
                backquote(ignored, false);
            } else {
                ++i_;
            }
        }
        return found_;
    }

  private:
    std::string_view s_;
    size_t i_ = 0;
    std::string_view planted_;
    int depth_;
    bool found_ = false;
    std::vector<HereDoc> here_docs_;

    bool at_end() const { return i_ >= s_.size(); }
    char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    void nested(std::string_view text, bool whole_commands) {
        Reader inner(text, planted_, depth_ + 1);
        if (whole_commands ? inner.commands() : inner.expansions()) {
            found_ = true;
        }
    }

    void finish(std::vector<Word> &words) {
        if (words.empty()) {
            return;
        }
        std::vector<std::string_view> texts;
        size_t k = 0;
        while (k < words.size() && words[k].assignment) {
            ++k;
        }
        // A program chosen by an expansion is not known here.
        if (k < words.size() && !words[k].expanded) {
            for (; k < words.size(); ++k) {
                texts.push_back(words[k].text);
            }
            if (simple_command_runs(texts, planted_, depth_)) {
                found_ = true;
            }
        }
        words.clear();
    }

    // Commands up to the end, or up to the ')' that closes a subshell or a
    // command substitution when `in_parens`.
    void list(bool in_parens) {
        std::vector<Word> words;
        // After for, case, a closing reserved word or a subshell: the words
        // up to the next separator start no command.
        bool skipping = false;
        while (!at_end()) {
            const char c = s_[i_];
            if (is_blank(c)) {
                ++i_;
            } else if (c == '\\' && peek(1) == '\n') {
                i_ += 2;
            } else if (c == '#') {
                while (!at_end() && s_[i_] != '\n') {
                    ++i_;
                }
            } else if (c == '\n') {
                ++i_;
                finish(words);
                skipping = false;
                here_document_bodies();
            } else if (c == ';' || c == '&' || c == '|') {
                ++i_;
                if (peek() == c || (c == '|' && peek() == '&')) {
                    ++i_;
                }
                finish(words);
                skipping = false;
            } else if (c == '(') {
                ++i_;
                if (!words.empty() && peek() == ')') {
                    // NAME(): a function's definition; its body follows.
                    ++i_;
                    words.clear();
                    continue;
                }
                if (!words.empty()) {
                    // A syntax error: the shell runs nothing from here on.
                    words.clear();
                    i_ = s_.size();
                    return;
                }
                if (depth_ < kMaxDepth) {
                    ++depth_;
                    list(true);
                    --depth_;
                } else {
                    i_ = s_.size();
                }
                skipping = true;
            } else if (c == ')') {
                ++i_;
                finish(words);
                if (in_parens) {
                    return;
                }
                // The end of a case pattern: its commands follow.
                skipping = false;
            } else if (c == '<' || c == '>') {
                redirection();
            } else {
                Word word;
                read_word(word);
                if (!word.quoted && !word.expanded && !word.text.empty() &&
                    (peek() == '<' || peek() == '>') &&
                    std::all_of(word.text.begin(), word.text.end(), is_digit)) {
                    redirection(); // 2>file: the number names a descriptor
                    continue;
                }
                if (skipping) {
                    continue;
                }
                if (words.empty() && !word.quoted && !word.expanded) {
                    if (is_one_of(word.text, {"if", "then", "else", "elif", "do", "while", "until",
                                              "!", "{"})) {
                        continue;
                    }
                    if (is_one_of(word.text, {"for", "case", "select", "in", "function", "fi",
                                              "done", "esac", "}"})) {
                        skipping = true;
                        continue;
                    }
                }
                words.push_back(std::move(word));
            }
        }
        finish(words);
    }

    void redirection() {
        const bool here_doc = s_[i_] == '<' && peek(1) == '<' && peek(2) != '<';
        ++i_;
        bool strip_tabs = false;
        if (here_doc) {
            ++i_;
            if (peek() == '-') {
                strip_tabs = true;
                ++i_;
            }
        } else {
            while (!at_end() &&
                   (s_[i_] == '<' || s_[i_] == '>' || s_[i_] == '&' || s_[i_] == '|')) {
                ++i_;
            }
        }
        while (!at_end() && is_blank(s_[i_])) {
            ++i_;
        }
        Word target;
        read_word(target);
        if (here_doc) {
            here_docs_.push_back({std::move(target.text), target.quoted, strip_tabs});
        }
    }

    void here_document_bodies() {
        for (const HereDoc &doc : here_docs_) {
            while (!at_end()) {
                size_t end = s_.find('\n', i_);
                if (end == std::string_view::npos) {
                    end = s_.size();
                }
                std::string_view line = s_.substr(i_, end - i_);
                i_ = std::min(end + 1, s_.size());
                if (doc.strip_tabs) {
                    line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
                }
                if (line == doc.delimiter) {
                    break;
                }
                if (!doc.quoted) {
                    nested(line, false);
                }
            }
        }
        here_docs_.clear();
    }

    void read_word(Word &word) {
        bool name_so_far = true; // for NAME=value
        while (!at_end() && !ends_word(s_[i_])) {
            const char c = s_[i_];
            if (c == '\\') {
                if (peek(1) == '\n') {
                    i_ += 2;
                    continue;
                }
                ++i_;
                if (!at_end()) {
                    word.text += s_[i_++];
                }
                word.quoted = true;
            } else if (c == '\'') {
                word.text.append(single_quoted());
                word.quoted = true;
            } else if (c == '"') {
                ++i_;
                double_quoted(word);
                word.quoted = true;
            } else if (c == '`') {
                backquote(word, false);
            } else if (c == '$') {
                dollar(word);
            } else {
                if (c == '=' && name_so_far && !word.quoted && !word.expanded && !word.assignment &&
                    !word.text.empty() && is_name_start(word.text[0])) {
                    word.assignment = true;
                }
                if (!is_name_char(c)) {
                    name_so_far = false;
                }
                word.text += c;
                ++i_;
                continue;
            }
            name_so_far = false;
        }
    }

    // '...': the text up to the next quote, taken as it stands.
    std::string_view single_quoted() {
        const size_t end = std::min(s_.find('\'', i_ + 1), s_.size());
        const std::string_view text = s_.substr(i_ + 1, end - i_ - 1);
        i_ = std::min(end + 1, s_.size());
        return text;
    }

    void double_quoted(Word &word) {
        while (!at_end()) {
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            if (c == '\\') {
                const char next = peek(1);
                if (next == '\n') {
                    i_ += 2;
                } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
                    word.text += next;
                    i_ += 2;
                } else {
                    word.text += c;
                    ++i_;
                }
            } else if (c == '`') {
                backquote(word, true);
            } else if (c == '$') {
                dollar(word);
            } else {
                word.text += c;
                ++i_;
            }
        }
    }

    // `...`: its text, with the backslashes that only protect the quote
    // removed, is read again as commands.
    void backquote(Word &word, bool in_double_quotes) {
        word.expanded = true;
        std::string body;
        ++i_;
        while (!at_end()) {
            const char c = s_[i_];
            if (c == '`') {
                ++i_;
                break;
            }
            const char next = peek(1);
            if (c == '\\' &&
                (next == '$' || next == '`' || next == '\\' || (in_double_quotes && next == '"'))) {
                body += next;
                i_ += 2;
            } else {
                body += c;
                ++i_;
            }
        }
        nested(body, true);
    }

    void dollar(Word &word) {
        const char next = peek(1);
        if (next == '(' || next == '{') {
            word.expanded = true;
            if (depth_ >= kMaxDepth) {
                i_ = s_.size();
                return;
            }
            ++depth_;
            if (next == '(' && peek(2) == '(') {
                i_ += 3;
                arithmetic();
            } else if (next == '(') {
                i_ += 2;
                list(true);
            } else {
                i_ += 2;
                parameter();
            }
            --depth_;
        } else if (is_name_start(next)) {
            i_ += 2;
            while (!at_end() && is_name_char(s_[i_])) {
                ++i_;
            }
            word.expanded = true;
        } else if (next != '\0' &&
                   std::string_view("0123456789@*#?-$!").find(next) != std::string_view::npos) {
            i_ += 2;
            word.expanded = true;
        } else {
            word.text += '$';
            ++i_;
        }
    }

    // $(( ... )): no command of its own, but substitutions inside run.
    void arithmetic() {
        Word ignored;
        int open = 0;
        while (!at_end()) {
            const char c = s_[i_];
            if (c == ')') {
                ++i_;
                if (open == 0) {
                    if (peek() == ')') {
                        ++i_;
                    }
                    return;
                }
                --open;
            } else if (c == '(') {
                ++open;
                ++i_;
            } else if (!nested_expansion(ignored)) {
                ++i_;
            }
        }
    }

    // ${ ... }: the words of its operators (${x:-word}) are expanded too.
    void parameter() {
        Word ignored;
        while (!at_end()) {
            const char c = s_[i_];
            if (c == '}') {
                ++i_;
                return;
            }
            if (c == '\'') {
                single_quoted();
            } else if (!nested_expansion(ignored)) {
                ++i_;
            }
        }
    }

    // Quotes and expansions inside an arithmetic or parameter expansion.
    bool nested_expansion(Word &ignored) {
        switch (s_[i_]) {
        case '\\':
            i_ = std::min(i_ + 2, s_.size());
            return true;
        case '"':
            ++i_;
            double_quoted(ignored);
            return true;
        case '`':
            backquote(ignored, false);
            return true;
        case '$':
            dollar(ignored);
            return true;
        default:
            return false;
        }
    }
};

bool runs_word(std::string_view command, std::string_view planted, int depth) {
    // The shell gets a C string: it ends at the first NUL.
    command = command.substr(0, command.find('\0'));
    return Reader(command, planted, depth).commands();
}

std::vector<std::string_view> argv_words(const char *const argv[]) {
    std::vector<std::string_view> words;
    for (size_t k = 0; argv[k] != nullptr; ++k) {
        words.emplace_back(argv[k]);
    }
    return words;
}

bool shell_args_run(std::span<const std::string_view> args, std::string_view planted) {
    std::string_view text;
    return shell_command_text(args, text) && shell_runs_word(text, planted);
}

} // namespace

bool shell_runs_word(std::string_view command, std::string_view planted) {
    if (planted.empty()) {
        return false;
    }
    return runs_word(command, planted, 0);
}

bool exec_runs_word(const char *path, const char *const argv[], std::string_view planted) {
    if (path == nullptr) {
        return exec_runs_word(argv, planted);
    }
    if (argv == nullptr || argv[0] == nullptr || planted.empty()) {
        return false;
    }
    const std::string_view program(path);
    if (is_shell(program)) {
        const std::vector<std::string_view> args = argv_words(argv);
        return shell_args_run(std::span(args).subspan(1), planted);
    }
    if (is_multicall(program) || base_name(program) == "env") {
        return exec_runs_word(argv, planted);
    }
    return false;
}

bool exec_runs_word(const char *const argv[], std::string_view planted) {
    if (argv == nullptr || argv[0] == nullptr || planted.empty()) {
        return false;
    }
    const std::vector<std::string_view> args = argv_words(argv);
    std::span<const std::string_view> rest(args);
    // env [NAME=value...] sh ..., busybox sh ...: the program they start.
    if (base_name(rest[0]) == "env") {
        rest = skip_options(rest.subspan(1));
    } else if (is_multicall(rest[0])) {
        rest = rest.subspan(1);
    }
    return !rest.empty() && is_shell(rest[0]) && shell_args_run(rest.subspan(1), planted);
}

} // namespace cgifuzz
