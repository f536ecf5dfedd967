// SPDX-License-Identifier: MIT
// Reading every value of an n-pair form once by name: get_form_value on a
// URL-encoded form, on a JSON form (each value pulled from the document and
// cached on first use), and a plain strcmp walk of the same list.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include <cgiruntime/form.h>

#include "bodies.h"

namespace {

constexpr size_t kCounts[] = {50, 500, 5000};

class ParsedForm {
  public:
    explicit ParsedForm(const std::string &body) { parse_CGI_encoded(&form_, body.c_str()); }
    ~ParsedForm() { list_clear(&form_); }
    ParsedForm(const ParsedForm &) = delete;
    ParsedForm &operator=(const ParsedForm &) = delete;
    cgi_form *get() { return &form_; }

  private:
    cgi_form form_{};
};

void count_lookups(benchmark::State &state, size_t n) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["n"] = static_cast<double>(n);
}

bool reads_every_value(benchmark::State &state, cgi_form *form, size_t n) {
    for (const std::string &name : bench::lookup_names(n)) {
        if (get_form_value(form, name.c_str()) == nullptr) {
            state.SkipWithError(bench::cat({"no value for ", name}).c_str());
            return false;
        }
    }
    return true;
}

void lookup_urlencoded(benchmark::State &state, size_t n) {
    ParsedForm form(bench::lookup_body_urlencoded(n));
    if (!reads_every_value(state, form.get(), n)) {
        return;
    }
    for (auto _ : state) {
        for (const std::string &name : bench::lookup_names(n)) {
            benchmark::DoNotOptimize(get_form_value(form.get(), name.c_str()));
        }
    }
    count_lookups(state, n);
}

// Each pass starts from a freshly parsed document, so that every lookup is
// a first one: the document is asked and the value cached.
void lookup_json(benchmark::State &state, size_t n) {
    {
        ParsedForm form(bench::lookup_body_json(n));
        if (!reads_every_value(state, form.get(), n)) {
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            ParsedForm form(bench::lookup_body_json(n));
            state.ResumeTiming();
            for (const std::string &name : bench::lookup_names(n)) {
                benchmark::DoNotOptimize(get_form_value(form.get(), name.c_str()));
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    count_lookups(state, n);
}

void strcmp_walk(benchmark::State &state, size_t n) {
    ParsedForm form(bench::lookup_body_urlencoded(n));
    for (auto _ : state) {
        for (const std::string &name : bench::lookup_names(n)) {
            form_node *node = form.get()->head;
            while (node != nullptr && std::strcmp(node->name, name.c_str()) != 0) {
                node = node->next;
            }
            benchmark::DoNotOptimize(node);
        }
    }
    count_lookups(state, n);
}

[[maybe_unused]] const bool registered = [] {
    for (size_t n : kCounts) {
        std::string count = std::to_string(n);
        benchmark::RegisterBenchmark(bench::cat({"lookup/urlencoded/", count}).c_str(),
                                     lookup_urlencoded, n);
        benchmark::RegisterBenchmark(bench::cat({"lookup/json/", count}).c_str(), lookup_json, n);
        benchmark::RegisterBenchmark(bench::cat({"lookup/strcmp/", count}).c_str(), strcmp_walk, n);
    }
    return true;
}();

} // namespace
