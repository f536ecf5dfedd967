// The statistics collector beside cgi-host: func-statd on /tmp/func_stat.
#pragma once

#include <sys/types.h>

#include <string>

namespace cgihost {

inline constexpr const char kCollectorSocket[] = "/tmp/func_stat";

class Collector {
  public:
    Collector() = default;
    ~Collector() { stop(); }
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // Uses a collector that already listens on the socket, or starts program
    // and waits until it listens. message says which, or what went wrong.
    bool start(const std::string &program, std::string &message);
    // Asks for the summary table.
    void summary() const;
    // Stops the collector that start() started; it prints its summary.
    void stop();

  private:
    pid_t pid_ = -1;
};

} // namespace cgihost
