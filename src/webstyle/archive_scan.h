// SPDX-License-Identifier: MIT
// Reading an uploaded archive before tar unpacks it, so that what tar may
// create is known in advance: how many members, how many bytes, and only
// plain files and directories.
#pragma once

#include <cstdint>

namespace cgi::webstyle {

// What an archive may unpack to. The router's /tmp is memory, the archive
// is unpacked there and then copied twice (backup and live), and the 2 MiB
// an upload may have can unpack to 2 GiB. A web style is some hundreds of
// files and a few MiB; these bounds leave room for several times that.
inline constexpr uint64_t kMaxContentBytes = uint64_t{16} * 1024 * 1024;
inline constexpr uint32_t kMaxMembers = 4096;

// Reads the uncompressed archive on fd to its end and tells whether tar may
// unpack it: no more members and bytes than the bounds, and no member but
// files and directories (a link could lead tar or the web server outside
// the package; a device or FIFO would be opened by whoever reads the
// pages). must_begin_with_header asks that the first block be a ustar
// header, on which tar takes the archive as it stands rather than choosing
// a decompressor by its first bytes.
bool archive_acceptable(int fd, bool must_begin_with_header);

} // namespace cgi::webstyle
