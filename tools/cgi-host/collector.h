// SPDX-License-Identifier: MIT
// The statistics collector beside cgi-host: func-statd on /tmp/func_stat.
#pragma once

#include <sys/types.h>

#include <string>

#include <cgiruntime/host_contract.h>

namespace cgihost {

inline constexpr const char kCollectorSocket[] = CGI_COLLECTOR_PATH;

class Collector {
  public:
    Collector() = default;
    ~Collector() { stop(); }
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // Uses a collector that already listens on the socket, or starts program
    // and waits until it listens. message says which, or what went wrong.
    // A listener that is neither root's nor this user's is no use: the
    // module sends such a one nothing, and start says so.
    bool start(const std::string &program, std::string &message);
    // The same again, once the supervisor has reaped the collector started.
    bool restart(std::string &message) { return start(program_, message); }
    // Asks for the summary table.
    void summary() const;
    // Stops the collector that start() started; it prints its summary.
    void stop();
    // The collector started, or -1.
    pid_t pid() const { return pid_; }
    // The supervisor has reaped it.
    void forget() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
    std::string program_;
};

} // namespace cgihost
