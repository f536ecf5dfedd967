// SPDX-License-Identifier: MIT
// Reading the module's usage reports from a byte stream, framed as the
// host contract says: name length, name, body length, body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <cgiruntime/host_contract.h>

namespace funcstat {

// The module's CGI names have at most 63 bytes; a longer one is no report.
inline constexpr uint32_t kMaxName = 255;

class ReportReader {
  public:
    struct Report {
        std::string name;
        cgi_report_length body_length;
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
    bool take_length(std::string_view &bytes, cgi_report_length &out);
    void reset();

    State state_ = State::kNameLength;
    char length_[sizeof(cgi_report_length)] = {};
    size_t have_ = 0;            // bytes of the current length word so far
    cgi_report_length left_ = 0; // bytes of the name or body still to come
    Report report_{};
};

} // namespace funcstat
