// SPDX-License-Identifier: MIT
// The scan reads every 512-byte block of the archive and takes each one
// that tar could take for a header as a header, wherever it stands. It does
// not follow the archive's structure as tar does (sizes, extended headers,
// names that end in '/' all decide where tar looks for the next header), so
// no archive can make the two disagree about where the headers are: every
// header tar reads is one counted here. The price is that a tar archive
// stored as a file of the package has its headers counted too.
#include "webstyle/archive_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace cgi::webstyle {
namespace {

constexpr size_t kBlockSize = 512;

// The whole uncompressed stream may hold the content twice over: room for
// every member's header and padding and for the blocks tar adds at the end.
constexpr uint64_t kMaxArchiveBytes = 2 * kMaxContentBytes;

// The data of an extended header or a long name is read into tar's memory
// whole; a real one holds a few hundred bytes.
constexpr uint64_t kMaxExtensionBytes = uint64_t{64} * 1024;

// Extended header records that change how much data tar writes for a
// member, which the headers themselves do not show. A record is "LENGTH
// key=value\n", with blanks or tabs between the length and the key.
constexpr std::string_view kSizeKey = "size=";
constexpr std::string_view kSparseKey = "GNU.sparse.";
// What one block's search keeps of the last: enough for a key split across
// two blocks, with the byte before it.
constexpr size_t kRecordCarry = std::max(kSizeKey.size() + 1, kSparseKey.size()) - 1;

struct Field {
    size_t offset;
    size_t size;
};
constexpr Field kSizeField = {124, 12};
constexpr Field kChecksumField = {148, 8};
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257;
// "ustar" then NUL (POSIX) or two blanks and NUL (GNU).
constexpr std::string_view kPosixMagic{"ustar\0", 6};
constexpr std::string_view kGnuMagic{"ustar  \0", 8};

constexpr uint64_t kHuge = UINT64_MAX / 2;

enum class Kind { kContent, kDirectory, kLongName, kExtendedHeader, kRefused };

// Types tar unpacks as a file or a directory, and the two kinds of header
// that only describe the next member. Anything else is refused: links and
// special files, sparse files, multi-volume parts, vendor types.
Kind kind_of(char type) {
    switch (type) {
    case '0':
    case '\0':
    case '7': // contiguous: unpacked as a plain file
        return Kind::kContent;
    case '5':
        return Kind::kDirectory;
    case 'L':
        return Kind::kLongName;
    case 'x':
    case 'g':
        return Kind::kExtendedHeader;
    default:
        return Kind::kRefused;
    }
}

std::string_view field(const char *block, Field f) {
    return {block + f.offset, f.size};
}

// tar's blanks around numbers.
bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where a header number begins, as tar finds it: past one leading NUL
// (which some old tars left when the field before overflowed) and blanks.
size_t number_start(std::string_view text) {
    size_t i = !text.empty() && text[0] == '\0' ? 1 : 0;
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    return i;
}

struct Octal {
    uint64_t value;
    bool well_formed; // digits, then the field's end, a NUL or a blank
};

// An octal header number as tar reads it. A value past any real one stops
// growing.
Octal read_octal(std::string_view text) {
    size_t i = number_start(text);
    size_t digits = i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i) {
        value = value < kHuge / 8 ? value * 8 + static_cast<uint64_t>(text[i] - '0') : kHuge;
    }
    bool ended = i == text.size() || text[i] == '\0' || is_blank(text[i]);
    return {value, i > digits && ended};
}

// The size a header gives. A field in base 256 or base 64, which tar also
// reads, is taken as a size far beyond the bounds: real ones only hold such
// sizes.
uint64_t size_of(const char *block) {
    std::string_view text = field(block, kSizeField);
    size_t start = number_start(text);
    if (start < text.size() && ((static_cast<unsigned char>(text[start]) & 0x80) != 0 ||
                                text[start] == '+' || text[start] == '-')) {
        return kHuge;
    }
    return read_octal(text).value;
}

// Whether the checksum field matches the block, summed as tar sums it
// (bytes unsigned, or signed as some old tars did, the field as blanks).
// With loose_field the field is read as loosely as tar reads it, so that
// every block tar takes for a header is taken here; without, only a field
// in tar's exact form counts.
bool checksum_matches(const char *block, bool loose_field) {
    int64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    bool all_zero = true;
    for (size_t i = 0; i < kBlockSize; ++i) {
        all_zero = all_zero && block[i] == '\0';
        bool in_field =
            i >= kChecksumField.offset && i < kChecksumField.offset + kChecksumField.size;
        char c = in_field ? ' ' : block[i];
        unsigned_sum += static_cast<unsigned char>(c);
        signed_sum += static_cast<signed char>(c);
    }
    Octal recorded = read_octal(field(block, kChecksumField));
    if (all_zero || (!loose_field && !recorded.well_formed)) {
        return false;
    }
    auto value = static_cast<int64_t>(recorded.value);
    return value == unsigned_sum || value == signed_sum;
}

bool has_ustar_magic(const char *block) {
    std::string_view magic(block + kMagicOffset, kGnuMagic.size());
    return magic.substr(0, kPosixMagic.size()) == kPosixMagic || magic == kGnuMagic;
}

// Whether the text holds the key "size" of a record: "size=" right after a
// blank or a tab.
bool holds_size_record(std::string_view text) {
    for (size_t at = text.find(kSizeKey, 1); at != std::string_view::npos;
         at = text.find(kSizeKey, at + 1)) {
        if (text[at - 1] == ' ' || text[at - 1] == '\t') {
            return true;
        }
    }
    return false;
}

// Reads one block, or less at the end of the input; the count, or -1.
ssize_t read_block(int fd, char *block) {
    size_t got = 0;
    while (got < kBlockSize) {
        ssize_t n = read(fd, block + got, kBlockSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

class Scan {
  public:
    explicit Scan(bool must_begin_with_header) : must_begin_with_header_(must_begin_with_header) {}

    // False once the archive is refused.
    bool take(const char *block) {
        if (blocks_ == 0 && must_begin_with_header_ &&
            !(checksum_matches(block, false) && has_ustar_magic(block))) {
            return false;
        }
        ++blocks_;
        if (!search_extension_data(block)) {
            return false;
        }
        if (checksum_matches(block, true) && !count_header(block)) {
            return false;
        }
        return members_ <= kMaxMembers && content_bytes_ <= kMaxContentBytes &&
               blocks_ * kBlockSize <= kMaxArchiveBytes;
    }

    bool empty() const { return blocks_ == 0; }

  private:
    bool count_header(const char *block) {
        uint64_t size = size_of(block);
        switch (kind_of(block[kTypeOffset])) {
        case Kind::kContent:
            ++members_;
            content_bytes_ += size; // never past kHuge twice: take stops at once
            return true;
        case Kind::kDirectory:
            ++members_;
            return true;
        case Kind::kLongName:
            return size <= kMaxExtensionBytes;
        case Kind::kExtendedHeader:
            // The data follows in the next blocks; a header among them
            // (real or not) extends what is searched.
            extension_left_ = std::max(extension_left_, size);
            return size <= kMaxExtensionBytes;
        case Kind::kRefused:
            break;
        }
        return false;
    }

    // The data of extended headers is searched for records that change a
    // member's size, across block boundaries.
    bool search_extension_data(const char *block) {
        if (extension_left_ == 0) {
            return true;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(extension_left_, kBlockSize));
        extension_left_ -= n;
        char window[kRecordCarry + kBlockSize];
        std::memcpy(window, carry_, carried_);
        std::memcpy(window + carried_, block, n);
        std::string_view text(window, carried_ + n);
        if (holds_size_record(text) || text.find(kSparseKey) != std::string_view::npos) {
            return false;
        }
        carried_ = extension_left_ == 0 ? 0 : std::min(text.size(), kRecordCarry);
        std::memcpy(carry_, text.data() + text.size() - carried_, carried_);
        return true;
    }

    bool must_begin_with_header_;
    uint64_t blocks_ = 0;
    uint64_t members_ = 0;
    uint64_t content_bytes_ = 0;
    uint64_t extension_left_ = 0;
    char carry_[kRecordCarry] = {};
    size_t carried_ = 0;
};

} // namespace

bool archive_acceptable(int fd, bool must_begin_with_header) {
    Scan scan(must_begin_with_header);
    char block[kBlockSize];
    for (;;) {
        ssize_t got = read_block(fd, block);
        if (got < 0) {
            return false;
        }
        // tar ends at a short last block as at the end of the input.
        if (static_cast<size_t>(got) < kBlockSize) {
            return !(must_begin_with_header && scan.empty());
        }
        if (!scan.take(block)) {
            return false;
        }
    }
}

} // namespace cgi::webstyle
