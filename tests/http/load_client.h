// SPDX-License-Identifier: MIT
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

namespace loadtest {

// Slow clients: connections that hold the server's attention while giving
// it as little as they can. Each connection sends its request a byte at a
// time (or sits idle, or asks again and again on one kept-alive connection)
// from a thread of its own, until the object is destroyed.
struct SlowPlan {
    enum class Mode {
        headers,   // a request whose headers never end
        body,      // whole headers, then a body that never ends
        silent,    // connect and send nothing
        keep_alive // a whole GET every interval on one connection
    };
    int port = 0;
    size_t connections = 0;
    Mode mode = Mode::headers;
    // Local addresses the connections come from, taken in turn.
    std::vector<std::string> sources = {"127.0.0.1"};
    int interval_ms = 1000; // between two bytes (or requests) of a connection
    bool reconnect = false; // a connection the server closed is opened again
};

class SlowClients {
  public:
    explicit SlowClients(const SlowPlan &plan);
    ~SlowClients();
    SlowClients(const SlowClients &) = delete;
    SlowClients &operator=(const SlowClients &) = delete;
    // Connections open now, and those the server has closed so far.
    size_t open() const;
    size_t closed() const;

  private:
    struct State;
    State *state_;
};

// A socket to the host's port on 127.0.0.1 from the loopback address source,
// its connect bounded to a second; -1 on failure.
int connect_from(const std::string &source, int port);

// "127.0.0.N" for N = first, first + 1, ... : count addresses.
std::vector<std::string> loopback_addresses(int first, int count);

} // namespace loadtest
