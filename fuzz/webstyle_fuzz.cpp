// SPDX-License-Identifier: MIT
// The web style installer on archives built from the input: members of
// every kind (files, directories, symbolic and hard links, FIFOs, devices,
// long names, pax headers, raw type bytes), with names, link targets,
// modes and sizes from the input, written as a plain archive, a gzip
// stream, or both at once (a gzip stream whose header's extra field holds
// the plain archive). add_web_style installs it into live and backup
// directories inside a scratch directory. A run fails when anything outside
// the scratch directory changed, when anything is left in /tmp, when a link
// or a special file reached the targets, when an archive holding one was
// installed, or when an installation went past the bounds on content and
// members.
//
// Input: the first byte picks the encoding; then member records until the
// input ends, each a kind byte and its fields (see Builder::member).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <cgiruntime/cgi.h>

#include "host.h"

namespace {

namespace fs = std::filesystem;
using cgifuzz::expect;

const fs::path kRoot = "/tmp/cgi-webstyle-fuzz";
const fs::path kScratch = kRoot / "scratch";
const fs::path kLive = kScratch / "live";
const fs::path kBackup = kScratch / "backup";
const fs::path kOutside = kRoot / "outside";

constexpr char kMark1[] = "<!--a-->";
constexpr char kMark2[] = "<!--b-->";
constexpr size_t kMaxMembers = 6000;
// All the members' data together: a little past what the installer takes.
constexpr size_t kDataBudget = 20 * 1024 * 1024;

// Names: a package, its pages, the ways out of the working directory, and
// texts tar treats specially. A name byte from 0x80 up takes that many
// (less 0x80, at most 63) raw bytes of the input instead.
const char *const kNames[] = {
    "p",
    "p/index.html",
    "p/css",
    "p/css/site.css",
    "p/d",
    "p/d/pwned",
    "p/d/index.html",
    "q",
    "q/index.html",
    "index.html",
    ".hidden",
    "p/.h",
    "./p",
    "./p/index.html",
    "p/",
    "p//x",
    "../escape",
    "p/../../escape",
    "/tmp/cgi-webstyle-fuzz/outside/abs",
    "/tmp/cgi-webstyle-fuzz/outside/dir/abs",
    "",
    ".",
    "..",
    "-rf",
    "p/a b;c",
    "p/index.html/x",
    "p/l",
    "p/l/pwned",
    "p/h",
};

// Link targets: only ever inside /tmp, whatever goes wrong.
const char *const kTargets[] = {
    "/tmp/cgi-webstyle-fuzz/outside",
    "/tmp/cgi-webstyle-fuzz/outside/secret",
    "/tmp/cgi-webstyle-fuzz/outside/dir",
    "..",
    "../..",
    ".",
    "p",
    "p/index.html",
    "index.html",
    "missing",
    "p/d",
    "/tmp",
    "/tmp/cgi-webstyle-fuzz/scratch/live",
};

// Records for pax headers, which may change a member's size or name.
const char *const kPaxRecords[] = {
    "size=20000000",
    "size=0",
    "size=513",
    "path=p/index.html",
    "path=p/d/pwned",
    "linkpath=/tmp",
    "GNU.sparse.size=1048576",
    "GNU.sparse.realsize=99999999",
    "mtime=1",
    "path=p/x/",
};

class Reader {
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned word() { return byte() << 8 | byte(); }
    std::string bytes(size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

template <size_t N> const char *pick(const char *const (&table)[N], uint8_t b) {
    return table[b % N];
}

struct Member {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    unsigned long long size = 0; // what the header says
    bool dangerous = false;      // a link or a special file
    uint8_t checksum_form = 0;   // how the header writes its checksum
};

void put_octal(char *field, size_t width, unsigned long long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1), value);
    std::memcpy(field, digits + std::strlen(digits) - (width - 1), width - 1);
}

// The forms of a checksum field that tars have written and tar reads, and
// two it refuses: the scan must find every header tar finds.
constexpr int kChecksumForms = 6;

void put_checksum(char *h, uint8_t form) {
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    int signed_sum = 0;
    for (size_t i = 0; i < 512; ++i) {
        sum += static_cast<unsigned char>(h[i]);
        signed_sum += static_cast<signed char>(h[i]);
    }
    char field[16];
    switch (form % kChecksumForms) {
    case 0: // POSIX: six digits, NUL, blank
        std::snprintf(field, sizeof field, "%06o%c ", sum, '\0');
        break;
    case 1: // a NUL left before the digits
        std::snprintf(field, sizeof field, "%c%06o%c", '\0', sum, '\0');
        break;
    case 2: // leading blanks, no terminator
        std::snprintf(field, sizeof field, "  %06o", sum);
        break;
    case 3: // the signed sum of old tars
        std::snprintf(field, sizeof field, "%06o%c ", static_cast<unsigned>(signed_sum) & 0777777,
                      '\0');
        break;
    case 4: // digits followed by junk: refused by tar
        std::snprintf(field, sizeof field, "%06ox ", sum);
        break;
    default: // a wrong sum
        std::snprintf(field, sizeof field, "%06o%c ", sum + 1, '\0');
        break;
    }
    std::memcpy(h + 148, field, 8);
}

std::string header(const std::string &name, char type, unsigned long long size,
                   const std::string &link, unsigned mode, uint8_t checksum_form) {
    char h[512] = {};
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    put_octal(h + 100, 8, mode & 07777);
    put_octal(h + 108, 8, 0);
    put_octal(h + 116, 8, 0);
    put_octal(h + 124, 12, size);
    put_octal(h + 136, 12, 1700000000);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    put_checksum(h, checksum_form);
    return std::string(h, sizeof h);
}

std::string padded(std::string data) {
    data.append((512 - data.size() % 512) % 512, '\0');
    return data;
}

// Long names and link targets go into GNU long-name headers first.
std::string tar_of(const std::vector<Member> &members) {
    std::string out;
    for (const Member &m : members) {
        if (m.name.size() > 100) {
            out += header("././@LongLink", 'L', m.name.size() + 1, "", 0644, 0);
            out += padded(m.name + '\0');
        }
        if (m.link.size() > 100) {
            out += header("././@LongLink", 'K', m.link.size() + 1, "", 0644, 0);
            out += padded(m.link + '\0');
        }
        out += header(m.name, m.type, m.size, m.link, m.mode, m.checksum_form);
        out += padded(m.data);
    }
    out.append(1024, '\0');
    return out;
}

// One pax record: its length counts the whole record, digits included;
// tar takes a blank or a tab after the length.
std::string pax_record(const std::string &text, char separator) {
    std::string rest = separator + text + "\n";
    size_t total = rest.size() + std::to_string(rest.size()).size();
    total = rest.size() + std::to_string(total).size();
    return std::to_string(total) + rest;
}

constexpr uint8_t kKinds = 14;

class Builder {
  public:
    explicit Builder(Reader &in) : in_(in) {}

    // Reads members until the input ends or a split record; false at the end.
    bool members(std::vector<Member> &out) {
        while (!in_.empty() && out.size() < kMaxMembers) {
            if (!member(out)) {
                return true;
            }
        }
        return false;
    }

  private:
    std::string name() {
        uint8_t b = in_.byte();
        return b < 0x80 ? pick(kNames, b) : in_.bytes(b & 0x3F);
    }

    // One record; false for a split record, which ends the first archive.
    bool member(std::vector<Member> &out) {
        Member m;
        // The kind byte also picks the checksum's form: the seeds' small
        // kind bytes write it the POSIX way.
        uint8_t kind = in_.byte();
        m.checksum_form = static_cast<uint8_t>(kind / kKinds);
        switch (kind % kKinds) {
        case 0: // file: name, mode, length, data, and a size that may differ
            m.name = name();
            m.mode = in_.word();
            m.data = in_.bytes(in_.byte());
            m.size = m.data.size();
            if (uint8_t extra = in_.byte(); extra >= 0xF0) {
                m.size += static_cast<unsigned long long>(extra - 0xF0) * 300;
            }
            break;
        case 1: // directory: name, mode
            m.name = name();
            m.type = '5';
            m.mode = in_.word();
            break;
        case 2: // symbolic link: name, target
        case 3: // hard link: name, target
            m.name = name();
            m.type = in_.byte() % 2 == 0 ? '2' : '1';
            m.link = pick(kTargets, in_.byte());
            m.dangerous = true;
            break;
        case 4: // FIFO, character or block device: name, kind
            m.name = name();
            m.type = "634"[in_.byte() % 3];
            m.dangerous = true;
            break;
        case 5: { // a file of zeros: name, size in units of 256 bytes
            m.name = name();
            size_t bytes = static_cast<size_t>(in_.word() << 8 | in_.byte()) * 256;
            m.data.assign(std::min(bytes, budget_), '\0');
            m.size = m.data.size();
            budget_ -= m.data.size();
            break;
        }
        case 6: { // many small files
            unsigned count = std::min(in_.word(), 5000u);
            for (unsigned i = 0; i < count && out.size() < kMaxMembers; ++i) {
                Member f;
                f.name = "p/m" + std::to_string(i);
                out.push_back(f);
            }
            return true;
        }
        case 7: // a file with a long name
            m.name =
                std::string(pick(kNames, in_.byte())) + "/" + std::string(100 + in_.byte(), 'n');
            m.data = "long";
            m.size = 4;
            break;
        case 8: { // a pax header for the next member
            m.name = "p/PaxHeaders/x";
            m.type = in_.byte() % 4 == 0 ? 'g' : 'x';
            for (uint8_t n = in_.byte() % 4; n > 0; --n) {
                uint8_t record = in_.byte();
                m.data += pax_record(pick(kPaxRecords, record), record & 0x80 ? '\t' : ' ');
            }
            m.size = m.data.size();
            break;
        }
        case 9: // a member of any type byte
            m.name = name();
            m.type = static_cast<char>(in_.byte());
            m.data = in_.bytes(in_.byte() % 64);
            m.size = m.data.size();
            m.dangerous = m.type != '\0' && std::strchr("12346", m.type) != nullptr;
            break;
        case 10: // split: what follows is the plain part of a polyglot
            return false;
        default: // the package's index page, with both markers
            m.name = in_.byte() % 4 == 0 ? pick(kNames, in_.byte()) : "p/index.html";
            m.data = std::string(kMark1) + "\n" + kMark2 + "\n";
            m.size = m.data.size();
            break;
        }
        out.push_back(m);
        return true;
    }

    Reader &in_;
    size_t budget_ = kDataBudget;
};

std::string gzip(const std::string &bytes, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A gzip stream of `compressed` whose header's extra field holds `plain`,
// whose first member's name begins with that header's bytes. Null when the
// plain archive does not fit an extra field.
std::string polyglot(std::vector<Member> plain, const std::vector<Member> &compressed) {
    std::string whole = gzip(tar_of(compressed), 15 + 16);
    plain.insert(plain.begin(), Member{"x", '0', "first", "", 0644, 5, false});
    size_t extra = tar_of(plain).size() - 12;
    if (extra > 0xFFFF) {
        return {};
    }
    plain[0].name = std::string("\x1f\x8b\x08\x04\x01\x01\x01\x01\x02\x03", 10) +
                    static_cast<char>(extra & 0xFF) + static_cast<char>(extra >> 8);
    // The deflate data and trailer follow a gzip header of 10 bytes.
    return tar_of(plain) + whole.substr(10);
}

bool any_dangerous(const std::vector<Member> &members) {
    for (const Member &m : members) {
        if (m.dangerous) {
            return true;
        }
    }
    return false;
}

// Every entry under root: kind, mode, size and, for links, the target.
// The scratch directory is left out.
using Tree = std::map<std::string, std::string>;

void describe(const fs::path &path, Tree &tree) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        text += " -> " + fs::read_symlink(path, ec).string();
    }
    tree[path.string()] = text;
}

Tree outside_scratch() {
    Tree tree;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/tmp", ec)) {
        describe(entry.path(), tree);
    }
    for (auto it = fs::recursive_directory_iterator(kRoot, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == kScratch) {
            it.disable_recursion_pending();
            continue;
        }
        describe(it->path(), tree);
    }
    return tree;
}

// Links and special files anywhere in the targets.
bool targets_hold_only_plain_files() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kScratch, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::file_status st = it->symlink_status(ec);
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
            return false;
        }
    }
    return true;
}

// What an installation put into the live directory stays within the
// bounds an archive has: 16 MiB of content and 4,096 members.
bool live_within_bounds() {
    constexpr uintmax_t kMaxContent = 16 * 1024 * 1024;
    constexpr size_t kMaxEntries = 4096;
    uintmax_t content = 0;
    size_t entries = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kLive, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        ++entries;
        if (it->is_regular_file(ec)) {
            content += it->file_size(ec);
        }
    }
    return content <= kMaxContent && entries <= kMaxEntries;
}

// Gives every directory under root its owner's rights back, so that an
// installed directory of mode 0000 can be removed without root.
void open_up(const fs::path &root) {
    chmod(root.c_str(), 0700);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
            open_up(entry.path());
        }
    }
}

void reset_targets() {
    std::error_code ec;
    open_up(kScratch);
    fs::remove_all(kScratch, ec);
    fs::create_directories(kLive / "old");
    fs::create_directories(kBackup);
    FILE *old = std::fopen((kLive / "old.html").c_str(), "w");
    std::fputs("old", old);
    std::fclose(old);
}

web_style_paths paths() {
    web_style_paths p{};
    std::snprintf(p.live_dir, sizeof p.live_dir, "%s", kLive.c_str());
    std::snprintf(p.backup_dir, sizeof p.backup_dir, "%s", kBackup.c_str());
    std::snprintf(p.mark1, sizeof p.mark1, "%s", kMark1);
    std::snprintf(p.mark2, sizeof p.mark2, "%s", kMark2);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    std::error_code ec;
    open_up(kRoot);
    fs::remove_all(kRoot, ec);
    fs::create_directories(kOutside / "dir");
    FILE *secret = std::fopen((kOutside / "secret").c_str(), "w");
    std::fprintf(secret, "%s%s", kMark1, kMark2);
    std::fclose(secret);
    // The body, on a seekable descriptor 0 as a host presents an upload.
    int body = memfd_create("body", 0);
    if (body < 0 || dup2(body, 0) < 0) {
        std::perror("memfd on descriptor 0");
        std::abort();
    }
    close(body);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in(data, size);
    uint8_t encoding = in.byte() % 3;
    std::vector<Member> first;
    std::vector<Member> second;
    Builder builder(in);
    if (builder.members(first)) {
        builder.members(second);
    }

    std::string archive;
    bool installable = false; // whether a result of 0 is allowed
    if (encoding == 2 && !(archive = polyglot(second, first)).empty()) {
        installable = !any_dangerous(first) || !any_dangerous(second);
    } else {
        first.insert(first.end(), second.begin(), second.end());
        archive = tar_of(first);
        if (encoding != 0) {
            archive = gzip(archive, 15 + 16);
        }
        installable = !any_dangerous(first);
    }

    reset_targets();
    const Tree before = outside_scratch();
    const std::string head = "--boundary\r\n\r\n";
    std::string body = head + archive + "\r\n--boundary--\r\n";
    if (ftruncate(0, 0) != 0 ||
        pwrite(0, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) {
        std::abort();
    }
    std::string put_file =
        "put_file=" + std::to_string(head.size()) + "," + std::to_string(archive.size());
    cgi_form form{};
    parse_CGI_encoded(&form, put_file.c_str());
    const web_style_paths p = paths();
    int result = add_web_style(0, &form, nullptr, &p);
    list_clear(&form);

    expect(result == 0 || result == 12 || result == 45, "add_web_style gave another result");
    expect(outside_scratch() == before, "something outside the scratch directory changed");
    expect(targets_hold_only_plain_files(), "a link or a special file reached the targets");
    expect(result != 0 || live_within_bounds(), "an installation went past the bounds");
    expect(result != 0 || installable, "an archive holding a link or a special file was installed");
    return 0;
}
