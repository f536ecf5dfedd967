// SPDX-License-Identifier: MIT
#include "multipart.h"

#include <utility>

#include "header_text.h"

namespace cgihost {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// RFC 2046 caps a boundary at 70 characters.
constexpr size_t kMaxBoundary = 70;
// A part's header block; browsers send two or three short lines.
constexpr size_t kMaxPartHeaders = 8192;

// Reads a header parameter value at the start of text: a quoted string
// (backslash escapes one character) or a token up to ';'. Moves text past it.
std::optional<std::string> take_param_value(std::string_view &text) {
    if (!text.empty() && text.front() == '"') {
        return take_quoted(text);
    }
    size_t end = text.find(';');
    std::string value(trim(text.substr(0, end == std::string_view::npos ? text.size() : end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return value;
}

// Walks "type; a=1; b="x"" calling visit(name, value) for each parameter.
// False when a parameter is malformed.
template <typename Visit> bool each_param(std::string_view params, Visit visit) {
    while (true) {
        params = trim(params);
        if (params.empty()) {
            return true;
        }
        if (params.front() != ';') {
            return false;
        }
        params.remove_prefix(1);
        params = trim(params);
        if (params.empty()) {
            return true; // a trailing ';'
        }
        size_t eq = params.find('=');
        if (eq == std::string_view::npos) {
            return false;
        }
        std::string_view name = trim(params.substr(0, eq));
        params.remove_prefix(eq + 1);
        params = trim(params);
        std::optional<std::string> value = take_param_value(params);
        if (!value) {
            return false;
        }
        visit(name, *value);
    }
}

// What a part's Content-Disposition says about it.
struct Disposition {
    std::optional<std::string> name;
    bool has_filename = false;
};

std::optional<Disposition> parse_disposition(std::string_view value) {
    value = trim(value);
    size_t semi = value.find(';');
    std::string_view type =
        trim(value.substr(0, semi == std::string_view::npos ? value.size() : semi));
    if (!iequals(type, "form-data")) {
        return std::nullopt;
    }
    Disposition d;
    bool ok = each_param(value.substr(type.size()), [&d](std::string_view name, std::string &v) {
        if (iequals(name, "name")) {
            d.name = std::move(v);
        } else if (iequals(name, "filename") || iequals(name, "filename*")) {
            d.has_filename = true;
        }
    });
    if (!ok || !d.name) {
        return std::nullopt;
    }
    return d;
}

// The Content-Disposition of a part's header block (lines without the
// blank line that ends them).
std::optional<Disposition> part_disposition(std::string_view headers) {
    std::optional<Disposition> found;
    while (!headers.empty()) {
        size_t end = headers.find(kCrlf);
        std::string_view line = headers.substr(0, end);
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
        // A line opening with a space or tab would continue the one before
        // it (an obsolete fold), and a space before the colon leaves the name
        // in doubt. Readers disagree on both, so that a fold could hide a
        // filename from one and show it to another: neither is taken.
        if (line.empty() || is_space(line.front())) {
            return std::nullopt;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || (colon > 0 && is_space(line[colon - 1]))) {
            return std::nullopt;
        }
        if (iequals(line.substr(0, colon), "content-disposition")) {
            if (found) {
                return std::nullopt; // two of them: which one would count?
            }
            found = parse_disposition(line.substr(colon + 1));
            if (!found) {
                return std::nullopt;
            }
        }
    }
    return found;
}

bool boundary_char(char c) {
    static constexpr std::string_view kOthers = "'()+_,-./:=? ";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kOthers.find(c) != std::string_view::npos;
}

// One byte URL-encoded into token; its length, 1 or 3.
size_t encode_byte(char ch, char (&token)[3]) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
        token[0] = ch;
        return 1;
    }
    token[0] = '%';
    token[1] = kHex[c >> 4];
    token[2] = kHex[c & 15];
    return 3;
}

size_t encoded_length(std::string_view text) {
    char token[3];
    size_t length = 0;
    for (char ch : text) {
        length += encode_byte(ch, token);
    }
    return length;
}

// The text fields as URL-encoded pairs, kept while they fit in the limit:
// a pair whose name does not fit ends the text, and so does the first
// escape of a value that does not.
class FieldText {
  public:
    explicit FieldText(size_t limit) : limit_(limit) {}

    void add(std::string_view name, std::string_view value) {
        // Until the text is full it holds every pair so far, separators too.
        size_t head = (encoded_ == 0 ? 0 : 1) + encoded_length(name) + 1;
        size_t whole = head + encoded_length(value);
        encoded_ += whole;
        if (full_ || text_.size() + head > limit_) {
            full_ = true;
            return;
        }
        if (!text_.empty()) {
            text_ += '&';
        }
        url_encode(name, text_);
        text_ += '=';
        if (text_.size() + whole - head <= limit_) {
            url_encode(value, text_);
            return;
        }
        full_ = true;
        char token[3];
        for (char ch : value) {
            size_t n = encode_byte(ch, token);
            if (text_.size() + n > limit_) {
                return;
            }
            text_.append(token, n);
        }
    }
    uint64_t encoded() const { return encoded_; }
    std::string &text() { return text_; }

  private:
    size_t limit_;
    uint64_t encoded_ = 0;
    bool full_ = false;
    std::string text_;
};

} // namespace

void url_encode(std::string_view text, std::string &out) {
    char token[3];
    for (char ch : text) {
        out.append(token, encode_byte(ch, token));
    }
}

bool is_form_data(std::string_view content_type) {
    size_t semi = content_type.find(';');
    return iequals(
        trim(content_type.substr(0, semi == std::string_view::npos ? content_type.size() : semi)),
        "multipart/form-data");
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    size_t semi = content_type.find(';');
    if (!is_form_data(content_type) || semi == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::string> boundary;
    bool ok = each_param(content_type.substr(semi),
                         [&boundary](std::string_view name, std::string &value) {
                             if (iequals(name, "boundary")) {
                                 boundary = std::move(value);
                             }
                         });
    if (!ok || !boundary || boundary->empty() || boundary->size() > kMaxBoundary ||
        boundary->back() == ' ') {
        return std::nullopt;
    }
    for (char c : *boundary) {
        if (!boundary_char(c)) {
            return std::nullopt;
        }
    }
    return boundary;
}

std::optional<std::string> split_multipart(std::string_view body, std::string_view boundary,
                                           FieldCut *cut) {
    if (boundary.empty() || boundary.size() > kMaxBoundary) {
        return std::nullopt;
    }
    std::string delimiter = "\r\n--";
    delimiter += boundary;
    // The first delimiter may open the body without the line end before it.
    size_t pos;
    if (body.substr(0, delimiter.size() - 2) == std::string_view(delimiter).substr(2)) {
        pos = delimiter.size() - 2;
    } else {
        pos = body.find(delimiter);
        if (pos == std::string_view::npos) {
            return std::nullopt;
        }
        pos += delimiter.size();
    }

    FieldText fields(cut != nullptr ? cut->limit : SIZE_MAX);
    std::string put_file;
    while (true) {
        // After a delimiter: "--" closes the body; otherwise padding and a line end.
        if (body.substr(pos, 2) == "--") {
            break;
        }
        while (pos < body.size() && is_space(body[pos])) {
            ++pos;
        }
        if (body.substr(pos, 2) != kCrlf) {
            return std::nullopt;
        }
        pos += 2;

        // Every form-data part must name itself in its headers.
        size_t headers_end = body.find("\r\n\r\n", pos);
        if (body.substr(pos, 2) == kCrlf || headers_end == std::string_view::npos ||
            headers_end - pos > kMaxPartHeaders) {
            return std::nullopt;
        }
        std::optional<Disposition> disposition =
            part_disposition(body.substr(pos, headers_end - pos));
        if (!disposition) {
            return std::nullopt;
        }
        size_t content = headers_end + 4;
        size_t next = body.find(delimiter, content);
        if (next == std::string_view::npos) {
            return std::nullopt;
        }
        if (disposition->has_filename) {
            if (put_file.empty()) {
                put_file =
                    "put_file=" + std::to_string(content) + "," + std::to_string(next - content);
            }
        } else if (*disposition->name != "put_file") {
            fields.add(*disposition->name, body.substr(content, next - content));
        }
        pos = next + delimiter.size();
    }

    if (cut != nullptr) {
        cut->encoded = fields.encoded();
    }
    std::string &text = fields.text();
    if (!put_file.empty()) {
        if (!text.empty()) {
            text += '&';
        }
        text += put_file;
    }
    return std::move(text);
}

} // namespace cgihost
