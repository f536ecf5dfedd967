// SPDX-License-Identifier: MIT
#include "cut_report.h"

#include <unistd.h>

#include <iterator>
#include <string>

namespace cgihost {
namespace {

constexpr std::chrono::seconds kReportEvery{1};

} // namespace

void CutReport::report(Clock::time_point now) {
    unsigned total = 0;
    for (unsigned n : cuts_) {
        total += n;
    }
    if (total == 0 || now - last_report_ < kReportEvery) {
        return;
    }
    static constexpr const char *kWhy[] = {
        "", "past the deadline (--deadline)", "below the minimum rate (--min-rate)",
        "over the per-address cap (--per-address)", "idle while every thread was taken"};
    std::string line = "cgi-host: dropped " + std::to_string(total) + " connection" +
                       (total == 1 ? "" : "s") + ":";
    const char *sep = " ";
    for (size_t i = 1; i < std::size(kWhy); ++i) {
        if (cuts_[i] > 0) {
            line += sep + std::to_string(cuts_[i]) + " " + kWhy[i];
            sep = ", ";
        }
        cuts_[i] = 0;
    }
    line += '\n';
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
    last_report_ = now;
}

} // namespace cgihost
