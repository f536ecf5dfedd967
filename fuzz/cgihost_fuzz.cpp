// SPDX-License-Identifier: MIT
// The host's own readers of outside input: the multipart splitting that
// finds the upload and the text fields, the users file, the framing
// headers, and the collector's report stream. The first byte picks the
// reader; the rest is its input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framing.h"
#include "host.h"
#include "multipart.h"
#include "report.h"
#include "users.h"

namespace {

using cgifuzz::expect;

bool url_safe(std::string_view text) {
    for (char c : text) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     std::strchr("-._~%=&,", c) != nullptr;
        if (!plain || c == '\0') {
            return false;
        }
    }
    return true;
}

// The fields part of argv[1] and the put_file pair the host adds after it.
std::pair<std::string_view, std::string_view> fields_and_file(std::string_view argv1) {
    size_t at = ("&" + std::string(argv1)).find("&put_file=");
    if (at == std::string::npos) {
        return {argv1, {}};
    }
    return {argv1.substr(0, at == 0 ? 0 : at - 1), argv1.substr(at)};
}

// Cut to a limit, the fields are a prefix of the whole ones that fits, and
// the put_file pair stays as it was.
void cut_fields(std::string_view body, std::string_view boundary, std::string_view whole) {
    cgihost::FieldCut cut{body.size() % 97};
    std::optional<std::string> argv1 = cgihost::split_multipart(body, boundary, &cut);
    expect(argv1.has_value(), "a cut split succeeds as the whole one did");
    auto [all, file] = fields_and_file(whole);
    auto [kept, kept_file] = fields_and_file(*argv1);
    expect(cut.encoded == all.size(), "the uncut length is the whole fields' length");
    expect(kept.size() <= cut.limit && all.substr(0, kept.size()) == kept,
           "the cut fields are a prefix of the whole ones within the limit");
    expect(kept_file == file, "the put_file pair is kept whole");
}

// "Content-Type line\n" then the body.
void multipart(std::string_view input) {
    size_t line = input.find('\n');
    std::string_view type = input.substr(0, line);
    std::string_view body = line == std::string_view::npos ? "" : input.substr(line + 1);
    std::optional<std::string> boundary = cgihost::multipart_boundary(type);
    if (!boundary) {
        return;
    }
    expect(!boundary->empty() && boundary->size() <= 70, "boundary within 1 to 70 characters");
    std::optional<std::string> argv1 = cgihost::split_multipart(body, *boundary);
    if (!argv1) {
        return;
    }
    expect(url_safe(*argv1), "argv[1] holds only URL-encoded text");
    // The pair the module reads as put_file: at the start or after a '&'.
    std::string pairs = "&" + *argv1;
    size_t at = pairs.find("&put_file=");
    if (at != std::string::npos) {
        ++at;
        unsigned long long offset = 0, length = 0;
        expect(std::sscanf(pairs.c_str() + at, "put_file=%llu,%llu", &offset, &length) == 2,
               "put_file is OFFSET,LENGTH");
        expect(offset <= body.size() && length <= body.size() - offset,
               "the upload lies within the body");
        expect(pairs.find("&put_file=", at) == std::string::npos, "one put_file only");
    }
    cut_fields(body, *boundary, *argv1);
}

void users(std::string_view input) {
    cgihost::UsersFile file = cgihost::parse_users(input, "cgi-host");
    expect(file.error.empty() != file.users.empty(), "users or an error, not both");
    for (const cgihost::User &u : file.users) {
        expect(!u.name.empty() && u.name.size() <= cgihost::kMaxUserName, "name length");
        expect(u.ha1.size() == 32, "HA1 length");
    }
}

// Header lines "name: value", one per line.
void framing(std::string_view input) {
    std::vector<cgihost::Header> headers;
    while (!input.empty() && headers.size() < 64) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers.push_back({line.substr(0, colon), line.substr(colon + 1)});
        }
    }
    cgihost::Framing f = cgihost::check_framing(headers);
    expect(f.status == 0 || f.content_length == 0, "a refused request has no length");
}

void reports(std::string_view input) {
    funcstat::ReportReader reader;
    // In two pieces, as a socket may deliver it.
    size_t half = input.size() / 2;
    size_t seen = 0;
    auto done = [&seen](const funcstat::ReportReader::Report &r) {
        expect(r.name.size() <= funcstat::kMaxName, "name within the limit");
        ++seen;
    };
    if (reader.feed(input.substr(0, half), done)) {
        reader.feed(input.substr(half), done);
    }
    expect(seen <= input.size() / 8, "each report takes at least 8 bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    cgifuzz::Text text(data + 1, size - 1);
    std::string_view input(text.get(), text.size());
    switch (data[0] % 4) {
    case 0:
        multipart(input);
        break;
    case 1:
        users(input);
        break;
    case 2:
        framing(input);
        break;
    default:
        reports(input);
    }
    return 0;
}
