// A load of many requests on many connections at once, through libcurl's
// multi interface, with every reply compared byte for byte with the one its
// request must get.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace loadtest {

// One kind of request of the mix.
struct Case {
    std::string label;
    std::string path; // such as /cgi-bin/echo.cgi
    std::string user; // digest credentials
    std::string password;
    std::string body; // POSTed with content_type, unless upload_file is set
    std::string content_type = "application/x-www-form-urlencoded";
    std::string upload_file; // a multipart/form-data upload of this file as style_file
    std::string expected;    // the whole reply: status line, header and body
    bool reported = false;   // one that the collector counts
};

struct Plan {
    std::string base_url;    // http://127.0.0.1:PORT
    std::vector<Case> cases; // taken in turn
    Case upload;             // every upload_every-th request, one at a time
    size_t upload_every = 100;
    size_t requests = 0;
    size_t connections = 64;
    // Called after every progress_every-th reply, with the number so far.
    std::function<void(size_t)> progress;
    size_t progress_every = 0;
};

struct Result {
    size_t answered = 0;               // replies that came
    size_t right = 0;                  // replies exactly as expected
    size_t reported = 0;               // right replies to requests the collector counts
    std::vector<size_t> by_case;       // right replies per case, the upload last
    std::vector<std::string> failures; // the first few wrong or failed ones
    size_t failed = 0;
    double seconds = 0;
    std::vector<double> latency_ms; // sorted
    double percentile(double p) const;
};

Result run(const Plan &plan);

} // namespace loadtest
