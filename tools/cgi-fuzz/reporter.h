// SPDX-License-Identifier: MIT
// Where a run's findings go: the text report on standard output as each
// comes, a JSON line for each with --json, and the SARIF log at the end
// with --sarif.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

namespace cgifuzz {

class Reporter {
  public:
    // handlers: the library's absolute path; user: PERM,CHECK_TYPE or "".
    Reporter(std::string handlers, std::string user)
        : handlers_(std::move(handlers)), user_(std::move(user)) {}
    Reporter(const Reporter &) = delete;
    Reporter &operator=(const Reporter &) = delete;
    ~Reporter();

    // False when path cannot be written.
    bool open_json(const std::string &path);
    // Fills in the replay line, prints the finding and writes its JSON
    // line; with_requests adds the time and the requests it took.
    void add(Report report, bool with_requests);
    // Writes the SARIF log (none for an empty path) and ends the JSON
    // lines: false when either could not be written.
    bool finish(const std::string &sarif);
    size_t size() const { return reports_.size(); }

  private:
    std::string replay_line(const Report &report, bool request) const;

    std::string handlers_;
    std::string user_;
    std::vector<Report> reports_;
    FILE *json_ = nullptr;
};

} // namespace cgifuzz
