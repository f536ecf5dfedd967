// SPDX-License-Identifier: MIT
// A small reader of shell command text: enough of the grammar to know which
// words start commands. It splits the text into simple commands at the
// control operators, removes quotes the way the shell does, reads command
// substitutions, arithmetic and parameter expansions for the commands nested
// in them, skips comments, redirections and here-document bodies, and looks
// through the words that run their arguments (eval, exec, env, sh -c...).
// The reader comes in layers over one cursor, each leaving to the next what
// it does not read: words and quotes, the '$' expansions, redirections and
// here-documents, and the command lists. Text it cannot make sense of is
// read as plain words: nothing here throws or reads outside the text,
// whatever the text is.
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

// Whether a simple command of these words runs `planted`, its assignments
// dropped. A program chosen by an expansion is not known here, and runs
// nothing planted.
bool words_run(const std::vector<Word> &words, std::string_view planted, int depth) {
    size_t k = 0;
    while (k < words.size() && words[k].assignment) {
        ++k;
    }
    if (k == words.size() || words[k].expanded) {
        return false;
    }
    std::vector<std::string_view> texts;
    for (; k < words.size(); ++k) {
        texts.push_back(words[k].text);
    }
    return simple_command_runs(texts, planted, depth);
}

// Reads `text`, `depth` levels in, as whole commands or for its expansions
// only; true when it runs `planted`. Defined after the readers.
bool nested_runs(std::string_view text, std::string_view planted, int depth, bool whole_commands);

// The three readers below share one cursor into one text. Each method
// starts at the cursor, moves it forward only and leaves it at the end of
// what it read, or at the end of the text; a method may look past the end
// through peek(), which reads '\0' there. `found_` is set, and never
// cleared, once a command is seen that runs the planted word. `depth_`
// counts the nesting; past kMaxDepth the rest is not read.
class Scanner {
  protected:
    Scanner(std::string_view text, std::string_view planted, int depth)
        : s_(text), planted_(planted), depth_(depth) {}
    ~Scanner() = default;
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    bool at_end() const { return i_ >= s_.size(); }
    char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    // A text of its own (a backquoted command, a here-document line), read
    // one level deeper; what it runs counts as found here.
    void nested(std::string_view text, bool whole_commands) {
        if (nested_runs(text, planted_, depth_ + 1, whole_commands)) {
            found_ = true;
        }
    }

    std::string_view s_;
    size_t i_ = 0;
    std::string_view planted_;
    int depth_;
    bool found_ = false;
};

// Words: where one ends, quote removal, backslashes, backquotes and the
// NAME=value of an assignment. What a '$' starts is the expansion reader's.
class QuoteReader : public Scanner {
  protected:
    QuoteReader(std::string_view text, std::string_view planted, int depth)
        : Scanner(text, planted, depth) {}
    ~QuoteReader() = default;

    // One word, up to the first unquoted character that ends words: its
    // text after quote removal into `word`, with what it holds noted
    // (quotes, an expansion, an assignment).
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

    // '...' at the cursor: the text up to the next quote, taken as it
    // stands; the cursor ends after that quote.
    std::string_view single_quoted() {
        const size_t end = std::min(s_.find('\'', i_ + 1), s_.size());
        const std::string_view text = s_.substr(i_ + 1, end - i_ - 1);
        i_ = std::min(end + 1, s_.size());
        return text;
    }

    // The inside of "...", the cursor past the opening quote: its text into
    // `word`, where a backslash protects only $ ` " \ and a line break, and
    // the expansions still run; the cursor ends after the closing quote.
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

    // `...` at the cursor: its text, with the backslashes that only protect
    // the quote removed, is read again as commands; `word` is expanded.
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

    // A '$' at the cursor and what it starts, in or out of double quotes:
    // `word` is marked expanded when it expands, or gets the '$' as text.
    virtual void dollar(Word &word) = 0;
};

// The '$' forms: parameters, command substitutions, arithmetic, and the
// quotes and expansions nested in them. The commands of $( ... ) are the
// command reader's.
class ExpansionReader : public QuoteReader {
  public:
    // The body of a here-document whose delimiter was not quoted: only
    // its expansions can run anything. True when one runs the planted word.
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

  protected:
    ExpansionReader(std::string_view text, std::string_view planted, int depth)
        : QuoteReader(text, planted, depth) {}
    ~ExpansionReader() = default;

    void dollar(Word &word) override {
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
                substitution();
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

    // The commands of $( ... ), the cursor past "$(": they end at the ')'
    // that closes it, which the cursor ends after.
    virtual void substitution() = 0;

  private:
    // $(( ... )), the cursor past "$((": no command of its own, but the
    // substitutions inside run; the cursor ends after the closing "))".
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

    // ${ ... }, the cursor past "${": the words of its operators (${x:-word})
    // are expanded too; the cursor ends after the closing '}'.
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

    // A quote or an expansion at the cursor, inside an arithmetic or
    // parameter expansion: read past, and true; false for anything else,
    // with the cursor where it was.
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

// Redirections, and the bodies of the here-documents they open.
class RedirectionReader : public ExpansionReader {
  protected:
    RedirectionReader(std::string_view text, std::string_view planted, int depth)
        : ExpansionReader(text, planted, depth) {}
    ~RedirectionReader() = default;

    // A redirection operator at the cursor and its target word; a
    // here-document's delimiter is noted for the body after the line.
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

    // The bodies of the here-documents of the line just ended, the cursor
    // at the start of the next line: each up to its delimiter's line, read
    // for expansions unless the delimiter was quoted.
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

  private:
    // Here-documents whose bodies start after the current line.
    std::vector<HereDoc> here_docs_;
};

// Commands: simple commands split at the control operators, subshells,
// reserved words, function definitions, comments, redirections and
// here-document bodies. Each simple command is judged once it ends.
class CommandReader final : public RedirectionReader {
  public:
    CommandReader(std::string_view text, std::string_view planted, int depth)
        : RedirectionReader(text, planted, depth) {}

    // True when the text, read as commands, runs the planted word.
    bool commands() {
        if (depth_ <= kMaxDepth) {
            list(false);
        }
        return found_;
    }

  private:
    // The simple command being read. After for, case, a closing reserved
    // word or a subshell, the words up to the next separator start no
    // command: they are skipped.
    struct Command {
        std::vector<Word> words;
        bool skipping = false;
    };

    void substitution() override { list(true); }

    // Commands up to the end, or up to the ')' that closes a subshell or a
    // command substitution when `in_parens`; the cursor ends after it.
    void list(bool in_parens) {
        Command command;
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
                end_command(command);
                here_document_bodies();
            } else if (c == ';' || c == '&' || c == '|') {
                control_operator();
                end_command(command);
            } else if (c == '(') {
                if (!open_paren(command)) {
                    return;
                }
            } else if (c == ')') {
                ++i_;
                // The end of a case pattern, unless it closes `in_parens`:
                // its commands follow.
                end_command(command);
                if (in_parens) {
                    return;
                }
            } else if (c == '<' || c == '>') {
                redirection();
            } else {
                take_word(command);
            }
        }
        end_command(command);
    }

    // ; & | at the cursor, or their doubled forms && || ;; and |&.
    void control_operator() {
        const char c = s_[i_];
        ++i_;
        if (peek() == c || (c == '|' && peek() == '&')) {
            ++i_;
        }
    }

    // '(' at the cursor: the () of a function's definition after its name,
    // or a subshell at the start of a command. After other words it is a
    // syntax error, and the shell runs nothing from there on: false, with
    // the cursor at the end.
    bool open_paren(Command &command) {
        ++i_;
        if (!command.words.empty() && peek() == ')') {
            // NAME(): the function's body follows.
            ++i_;
            command.words.clear();
            return true;
        }
        if (!command.words.empty()) {
            command.words.clear();
            i_ = s_.size();
            return false;
        }
        if (depth_ < kMaxDepth) {
            ++depth_;
            list(true);
            --depth_;
        } else {
            i_ = s_.size();
        }
        command.skipping = true;
        return true;
    }

    // A word at the cursor: a descriptor's number before a redirection
    // (2>file), a reserved word, or the next word of the command.
    void take_word(Command &command) {
        Word word;
        read_word(word);
        if (!word.quoted && !word.expanded && !word.text.empty() &&
            (peek() == '<' || peek() == '>') &&
            std::all_of(word.text.begin(), word.text.end(), is_digit)) {
            redirection();
            return;
        }
        if (command.skipping) {
            return;
        }
        if (command.words.empty() && !word.quoted && !word.expanded) {
            if (is_one_of(word.text,
                          {"if", "then", "else", "elif", "do", "while", "until", "!", "{"})) {
                return;
            }
            if (is_one_of(word.text,
                          {"for", "case", "select", "in", "function", "fi", "done", "esac", "}"})) {
                command.skipping = true;
                return;
            }
        }
        command.words.push_back(std::move(word));
    }

    // The end of a simple command: judged, and a new one begins.
    void end_command(Command &command) {
        if (words_run(command.words, planted_, depth_)) {
            found_ = true;
        }
        command.words.clear();
        command.skipping = false;
    }
};

bool nested_runs(std::string_view text, std::string_view planted, int depth, bool whole_commands) {
    CommandReader inner(text, planted, depth);
    return whole_commands ? inner.commands() : inner.expansions();
}

bool runs_word(std::string_view command, std::string_view planted, int depth) {
    // The shell gets a C string: it ends at the first NUL.
    command = command.substr(0, command.find('\0'));
    return CommandReader(command, planted, depth).commands();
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
