// SPDX-License-Identifier: MIT
// urldeunicode with every output size from 1 to the input's length + 1:
// the first input byte picks the size, the rest is the text. Nothing may be
// written at or past the size, and the decoded text must leave room for a
// terminator in a buffer of the input's length + 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cgiruntime/codec.h>

#include "host.h"

namespace {

constexpr size_t kGuardSize = 64;
constexpr unsigned char kGuardByte = 0xA5;

using cgifuzz::expect;

// The output of one pass into a buffer of out_size bytes filled with fill,
// followed by a guard that must come back untouched.
std::vector<unsigned char> decode(const char *in, int32_t in_len, int32_t out_size,
                                  unsigned char fill) {
    size_t size = static_cast<size_t>(out_size);
    std::vector<unsigned char> buffer(size + kGuardSize, kGuardByte);
    std::memset(buffer.data(), fill, size);
    int result = urldeunicode(in, in_len, reinterpret_cast<char *>(buffer.data()), out_size);
    expect(result == 0, "urldeunicode refused valid arguments");
    for (size_t k = size; k < buffer.size(); ++k) {
        expect(buffer[k] == kGuardByte, "urldeunicode wrote past out_size");
    }
    buffer.resize(size);
    return buffer;
}

// How many bytes a pass wrote: the output is the same whatever the buffer
// held before, so two passes over different fills agree exactly on the
// bytes written (which are written from the start, one after another).
size_t written(const std::vector<unsigned char> &zeros, const std::vector<unsigned char> &ones) {
    size_t n = 0;
    while (n < zeros.size() && zeros[n] == ones[n]) {
        ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cgifuzz::start_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1 << 16) {
        return 0;
    }
    // Exactly the input's bytes, so that a read past them is caught.
    std::vector<char> in(data + 1, data + size);
    auto in_len = static_cast<int32_t>(in.size());
    int32_t out_size = 1 + data[0] % (in_len + 1);

    std::vector<unsigned char> full = decode(in.data(), in_len, in_len + 1, 0x00);
    size_t full_len = written(full, decode(in.data(), in_len, in_len + 1, 0xFF));
    expect(full_len <= static_cast<size_t>(in_len), "decoded text longer than its input");

    std::vector<unsigned char> cut = decode(in.data(), in_len, out_size, 0x00);
    size_t cut_len = written(cut, decode(in.data(), in_len, out_size, 0xFF));
    expect(cut_len <= static_cast<size_t>(out_size), "more bytes written than out_size");
    expect(cut_len <= full_len && std::memcmp(cut.data(), full.data(), cut_len) == 0,
           "a smaller buffer did not get a prefix of the full output");
    return 0;
}
