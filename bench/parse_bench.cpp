// SPDX-License-Identifier: MIT
// URL-encoded parsing: the module's parse and release of a host-list body,
// GNU cgicc parsing the same body from an in-memory request, and memcpy of
// the body as the floor. Also the heap each parse holds per pair.
#include <malloc.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <cgicc/Cgicc.h>

#include <cgiruntime/form.h>

#include "bodies.h"

namespace {

constexpr size_t kSizes[] = {16384, 262144};

// A POST request whose body comes from memory: cgicc reads its
// environment and its body through this.
class MemoryInput : public cgicc::CgiInput {
  public:
    explicit MemoryInput(const std::string &body)
        : body_(body), length_(std::to_string(body.size())) {}

    size_t read(char *data, size_t length) override {
        size_t n = std::min(length, body_.size() - offset_);
        std::memcpy(data, body_.data() + offset_, n);
        offset_ += n;
        return n;
    }

    std::string getenv(const char *name) override {
        if (std::strcmp(name, "REQUEST_METHOD") == 0) {
            return "POST";
        }
        if (std::strcmp(name, "CONTENT_LENGTH") == 0) {
            return length_;
        }
        if (std::strcmp(name, "CONTENT_TYPE") == 0) {
            return "application/x-www-form-urlencoded";
        }
        return {};
    }

  private:
    const std::string &body_;
    std::string length_;
    size_t offset_ = 0;
};

void count_body(benchmark::State &state, const bench::Body &body) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.text.size()));
    state.counters["pairs"] = static_cast<double>(body.pairs);
}

// Both parsers must see every pair, or the comparison is void.
bool check_pairs(benchmark::State &state, size_t got, size_t want) {
    if (got != want) {
        state.SkipWithError(
            bench::cat({"parsed ", std::to_string(got), " pairs, not ", std::to_string(want)})
                .c_str());
        return false;
    }
    return true;
}

void parse_module(benchmark::State &state, size_t size) {
    const bench::Body &body = bench::host_list_body(size);
    {
        cgi_form form{};
        int n = parse_CGI_encoded(&form, body.text.c_str());
        list_clear(&form);
        if (!check_pairs(state, static_cast<size_t>(n), body.pairs)) {
            return;
        }
    }
    for (auto _ : state) {
        cgi_form form{};
        benchmark::DoNotOptimize(parse_CGI_encoded(&form, body.text.c_str()));
        list_clear(&form);
    }
    count_body(state, body);
}

void parse_cgicc(benchmark::State &state, size_t size) {
    const bench::Body &body = bench::host_list_body(size);
    {
        MemoryInput input(body.text);
        cgicc::Cgicc cgi(&input);
        if (!check_pairs(state, cgi.getElements().size(), body.pairs)) {
            return;
        }
    }
    for (auto _ : state) {
        MemoryInput input(body.text);
        cgicc::Cgicc cgi(&input);
        benchmark::DoNotOptimize(cgi.getElements().data());
    }
    count_body(state, body);
}

void copy_body(benchmark::State &state, size_t size) {
    const bench::Body &body = bench::host_list_body(size);
    std::string copy(body.text.size() + 1, '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), body.text.c_str(), body.text.size() + 1);
        benchmark::ClobberMemory();
    }
    count_body(state, body);
}

// Bytes of heap in use, as malloc counts them (headers and padding
// included), so that both parsers are measured the same way.
size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void heap_per_pair(benchmark::State &state, size_t held, const bench::Body &body) {
    state.counters["heap_bytes_per_pair"] =
        static_cast<double>(held) / static_cast<double>(body.pairs);
    state.counters["pairs"] = static_cast<double>(body.pairs);
}

void heap_module(benchmark::State &state, size_t size) {
    const bench::Body &body = bench::host_list_body(size);
    size_t held = 0;
    for (auto _ : state) {
        cgi_form form{};
        size_t before = heap_in_use();
        parse_CGI_encoded(&form, body.text.c_str());
        held = heap_in_use() - before;
        list_clear(&form);
    }
    heap_per_pair(state, held, body);
}

void heap_cgicc(benchmark::State &state, size_t size) {
    const bench::Body &body = bench::host_list_body(size);
    size_t held = 0;
    for (auto _ : state) {
        size_t before = heap_in_use();
        MemoryInput input(body.text);
        cgicc::Cgicc cgi(&input);
        held = heap_in_use() - before;
    }
    heap_per_pair(state, held, body);
}

[[maybe_unused]] const bool registered = [] {
    for (size_t size : kSizes) {
        std::string n = std::to_string(size);
        benchmark::RegisterBenchmark(bench::cat({"parse/module/", n}).c_str(), parse_module, size);
        benchmark::RegisterBenchmark(bench::cat({"parse/cgicc/", n}).c_str(), parse_cgicc, size);
        benchmark::RegisterBenchmark(bench::cat({"parse/memcpy/", n}).c_str(), copy_body, size);
    }
    benchmark::RegisterBenchmark("heap/module/262144", heap_module, size_t{262144});
    benchmark::RegisterBenchmark("heap/cgicc/262144", heap_cgicc, size_t{262144});
    return true;
}();

} // namespace
