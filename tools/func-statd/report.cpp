// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cstring>

namespace funcstat {

bool ReportReader::take_length(std::string_view &bytes, cgi_report_length &out) {
    size_t n = std::min(bytes.size(), sizeof length_ - have_);
    std::memcpy(length_ + have_, bytes.data(), n);
    have_ += n;
    bytes.remove_prefix(n);
    if (have_ < sizeof length_) {
        return false;
    }
    std::memcpy(&out, length_, sizeof out);
    have_ = 0;
    return true;
}

bool ReportReader::step(std::string_view &bytes) {
    switch (state_) {
    case State::kNameLength:
        if (take_length(bytes, left_)) {
            if (left_ > kMaxName) {
                return false;
            }
            state_ = left_ == 0 ? State::kBodyLength : State::kName;
        }
        return true;
    case State::kName: {
        size_t n = std::min<size_t>(bytes.size(), left_);
        report_.name.append(bytes.data(), n);
        bytes.remove_prefix(n);
        left_ -= static_cast<uint32_t>(n);
        if (left_ == 0) {
            state_ = State::kBodyLength;
        }
        return true;
    }
    case State::kBodyLength:
        if (take_length(bytes, report_.body_length)) {
            left_ = report_.body_length;
            state_ = left_ == 0 ? State::kComplete : State::kBody;
        }
        return true;
    case State::kBody: {
        size_t n = std::min<size_t>(bytes.size(), left_);
        bytes.remove_prefix(n);
        left_ -= static_cast<uint32_t>(n);
        if (left_ == 0) {
            state_ = State::kComplete;
        }
        return true;
    }
    case State::kComplete:
        return true;
    }
    return false;
}

void ReportReader::reset() {
    state_ = State::kNameLength;
    have_ = 0;
    left_ = 0;
    report_.name.clear();
    report_.body_length = 0;
}

} // namespace funcstat
