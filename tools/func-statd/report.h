// SPDX-License-Identifier: MIT
// Reading the module's usage reports from a byte stream: for each report, a
// 4-byte name length, the name, a 4-byte body length and the body, lengths
// in the byte order of this machine (the module runs beside the collector).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace funcstat {

// The module's CGI names have at most 63 bytes; a longer one is no report.
inline constexpr uint32_t kMaxName = 255;

class ReportReader {
  public:
    struct Report {
        std::string name;
        uint32_t body_length;
    };

    // Feeds bytes; calls done(report) for each report they complete. The
    // body is counted, not kept. False once the stream is not a report stream.
    template <typename Done> bool feed(std::string_view bytes, Done done) {
        while (!bytes.empty()) {
            if (!step(bytes)) {
                return false;
            }
            if (state_ == State::kComplete) {
                done(report_);
                reset();
            }
        }
        return true;
    }

    // True between reports: a stream that ends here ended cleanly.
    bool at_boundary() const { return state_ == State::kNameLength && have_ == 0; }

  private:
    enum class State { kNameLength, kName, kBodyLength, kBody, kComplete };

    bool step(std::string_view &bytes);
    bool take_length(std::string_view &bytes, uint32_t &out);
    void reset();

    State state_ = State::kNameLength;
    char length_[4] = {};
    size_t have_ = 0;   // bytes of the current length word so far
    uint32_t left_ = 0; // bytes of the name or body still to come
    Report report_{};
};

} // namespace funcstat
