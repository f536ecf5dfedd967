// SPDX-License-Identifier: MIT
// Delta debugging over the body's bytes, after a first pass over its
// URL-encoded pairs, which most often are whole fields the fault does not
// need. Each candidate is a replay in a fresh process, so the number of
// tries bounds the time.
#include "minimize.h"

#include <vector>

namespace cgifuzz {
namespace {

struct Budget {
    const std::function<bool(const std::string &)> &still;
    int left;

    bool holds(const std::string &candidate) {
        if (left <= 0) {
            return false;
        }
        --left;
        return still(candidate);
    }
};

// A body as its pairs: the URL-encoded "a=1&b=2", or the members of a
// flat JSON object, split at the commas outside its strings.
struct Pairs {
    std::string open, close;
    char separator = '&';
    std::vector<std::string> items;

    std::string join(size_t skipped) const {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i != skipped) {
                out += (out.empty() ? "" : std::string(1, separator)) + items[i];
            }
        }
        return open + out + close;
    }
};

Pairs split(const std::string &body) {
    Pairs pairs;
    std::string inner = body;
    if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
        pairs = {"{", "}", ',', {}};
        inner = body.substr(1, body.size() - 2);
    }
    bool quoted = false;
    std::string item;
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (pairs.separator == ',' && c == '"' && (i == 0 || inner[i - 1] != '\\')) {
            quoted = !quoted;
        }
        if (c == pairs.separator && !quoted) {
            pairs.items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    pairs.items.push_back(item);
    return pairs;
}

std::string without_pairs(const std::string &body, Budget &budget) {
    Pairs pairs = split(body);
    for (size_t i = pairs.items.size(); i-- > 0 && pairs.items.size() > 1 && budget.left > 0;) {
        if (budget.holds(pairs.join(i))) {
            pairs.items.erase(pairs.items.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return pairs.join(pairs.items.size());
}

} // namespace

std::string minimize(const std::string &body, const std::function<bool(const std::string &)> &still,
                     int tries) {
    Budget budget{still, tries};
    std::string best = without_pairs(body, budget);
    for (size_t chunk = best.size() / 2; chunk >= 1 && budget.left > 0; chunk /= 2) {
        for (size_t at = 0; at + chunk <= best.size() && budget.left > 0;) {
            std::string candidate = best.substr(0, at) + best.substr(at + chunk);
            if (budget.holds(candidate)) {
                best = candidate;
            } else {
                at += chunk;
            }
        }
    }
    return best;
}

} // namespace cgifuzz
