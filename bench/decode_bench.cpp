// SPDX-License-Identifier: MIT
// urldeunicode on text dense with \uXXXX escapes, into a zero-filled area
// as its callers provide.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <cgiruntime/codec.h>

#include "bodies.h"

namespace {

void decode_unicode(benchmark::State &state, size_t size) {
    const std::string &text = bench::unicode_text(size);
    std::vector<char> out(text.size() + 1);
    auto len = static_cast<int32_t>(text.size());
    for (auto _ : state) {
        std::memset(out.data(), 0, out.size());
        benchmark::DoNotOptimize(urldeunicode(text.c_str(), len, out.data(), len + 1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("urldeunicode/16384", decode_unicode, size_t{16384});
    return true;
}();

} // namespace
