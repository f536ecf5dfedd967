// SPDX-License-Identifier: MIT
#include "load_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <string_view>
#include <thread>

namespace loadtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFailuresKept = 5;

// One request in flight on its own easy handle.
struct Transfer {
    CURL *easy = curl_easy_init();
    curl_slist *headers = nullptr;
    curl_mime *mime = nullptr;
    size_t which = 0; // index into the plan's cases; cases.size() for the upload
    std::string head, body;

    ~Transfer() {
        release();
        curl_easy_cleanup(easy);
    }
    void release() {
        curl_slist_free_all(headers);
        headers = nullptr;
        curl_mime_free(mime);
        mime = nullptr;
    }
};

// Under digest authentication a transfer holds the 401 exchange first:
// each status line starts the reply anew.
size_t on_header(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        t->head.clear();
        t->body.clear();
    }
    t->head.append(line);
    return size * count;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
    static_cast<Transfer *>(user)->body.append(data, size * count);
    return size * count;
}

void prepare(Transfer &t, const std::string &base, const Case &c, size_t which) {
    curl_easy_reset(t.easy);
    t.release();
    t.which = which;
    t.head.clear();
    t.body.clear();
    CURL *e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, (base + c.path).c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 60000L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(e, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.password.c_str());
    if (!c.upload_file.empty()) {
        t.mime = curl_mime_init(e);
        curl_mimepart *part = curl_mime_addpart(t.mime);
        curl_mime_name(part, "style_file");
        curl_mime_filedata(part, c.upload_file.c_str());
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
    } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, c.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body.size()));
        t.headers = curl_slist_append(t.headers, ("Content-Type: " + c.content_type).c_str());
    }
    // The host answers at once; waiting for 100 Continue would only slow.
    t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
}

// Hands out the plan's requests in order, except that an upload waits
// while another is running: installs of one style into one place do not
// overlap, so each has one right answer.
class Schedule {
  public:
    explicit Schedule(const Plan &plan) : plan_(plan) {}

    // The next request's case index, or false when none may start now.
    bool next(size_t &which) {
        if (!upload_running_ && owed_uploads_ > 0) {
            --owed_uploads_;
            return start_upload(which);
        }
        while (handed_out_ < plan_.requests) {
            size_t i = handed_out_++;
            if (plan_.upload_every > 0 && i % plan_.upload_every == plan_.upload_every - 1) {
                if (!upload_running_) {
                    return start_upload(which);
                }
                ++owed_uploads_;
                continue;
            }
            which = normal_++ % plan_.cases.size();
            return true;
        }
        return false;
    }
    void finished(size_t which) {
        if (which == plan_.cases.size()) {
            upload_running_ = false;
        }
    }
    bool done() const { return handed_out_ == plan_.requests && owed_uploads_ == 0; }

  private:
    bool start_upload(size_t &which) {
        upload_running_ = true;
        which = plan_.cases.size();
        return true;
    }

    const Plan &plan_;
    size_t handed_out_ = 0, normal_ = 0, owed_uploads_ = 0;
    bool upload_running_ = false;
};

} // namespace

double Result::percentile(double p) const {
    if (latency_ms.empty()) {
        return 0;
    }
    size_t rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(latency_ms.size())));
    return latency_ms[std::clamp<size_t>(rank, 1, latency_ms.size()) - 1];
}

Result run(const Plan &plan) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Result result;
    result.by_case.assign(plan.cases.size() + 1, 0);
    auto case_of = [&plan](size_t which) -> const Case & {
        return which == plan.cases.size() ? plan.upload : plan.cases[which];
    };

    CURLM *multi = curl_multi_init();
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::deque<Transfer *> idle;
    for (size_t i = 0; i < plan.connections; ++i) {
        transfers.push_back(std::make_unique<Transfer>());
        idle.push_back(transfers.back().get());
    }
    Schedule schedule(plan);
    size_t running = 0;
    auto start_what_may = [&] {
        size_t which = 0;
        while (!idle.empty() && schedule.next(which)) {
            Transfer *t = idle.front();
            idle.pop_front();
            prepare(*t, plan.base_url, case_of(which), which);
            curl_multi_add_handle(multi, t->easy);
            ++running;
        }
    };

    const auto began = Clock::now();
    start_what_may();
    while (running > 0) {
        int still = 0;
        curl_multi_perform(multi, &still);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            const Case &c = case_of(t->which);
            curl_off_t micros = 0;
            curl_easy_getinfo(t->easy, CURLINFO_TOTAL_TIME_T, &micros);
            result.latency_ms.push_back(static_cast<double>(micros) / 1000);
            CURLcode rc = msg->data.result;
            curl_multi_remove_handle(multi, t->easy);
            --running;
            if (rc == CURLE_OK) {
                ++result.answered;
            }
            if (rc == CURLE_OK && t->head + t->body == c.expected) {
                ++result.right;
                ++result.by_case[t->which];
                result.reported += c.reported;
            } else {
                ++result.failed;
                if (result.failures.size() < kFailuresKept) {
                    result.failures.push_back(
                        c.label + ": " +
                        (rc != CURLE_OK ? curl_easy_strerror(rc) : "got " + t->head + t->body));
                }
            }
            schedule.finished(t->which);
            idle.push_back(t);
            size_t done = result.right + result.failed;
            if (plan.progress && plan.progress_every > 0 && done % plan.progress_every == 0) {
                plan.progress(done);
            }
        }
        start_what_may();
        if (running > 0) {
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::sort(result.latency_ms.begin(), result.latency_ms.end());
    transfers.clear();
    curl_multi_cleanup(multi);
    return result;
}

} // namespace loadtest

namespace loadtest {
namespace {

struct SlowConnection {
    int fd = -1;
    size_t sent = 0; // bytes of the request so far
    Clock::time_point next;
    std::string source;
};

int connect_slow(const std::string &source, int port) {
    int fd = connect_from(source, port);
    if (fd >= 0) {
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    return fd;
}

constexpr std::string_view kEndlessHeaders =
    "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
constexpr std::string_view kEndlessBodyHead =
    "POST /cgi-bin/echo.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\na=";

} // namespace

struct SlowClients::State {
    SlowPlan plan;
    std::vector<SlowConnection> connections;
    std::atomic<bool> stop{false};
    std::atomic<size_t> open{0}, closed{0};
    std::thread thread;

    void open_one(SlowConnection &c) {
        c.fd = connect_slow(c.source, plan.port);
        c.sent = 0;
        c.next = Clock::now();
        if (c.fd < 0) {
            return;
        }
        ++open;
        if (plan.mode == SlowPlan::Mode::body) {
            // The headers go at once; only the body trickles.
            send(c.fd, kEndlessBodyHead.data(), kEndlessBodyHead.size(), MSG_NOSIGNAL);
        }
    }

    void lost(SlowConnection &c) {
        close(c.fd);
        c.fd = -1;
        --open;
        ++closed;
        if (plan.reconnect && !stop) {
            open_one(c);
        }
    }

    void step(SlowConnection &c, Clock::time_point now) {
        if (c.fd < 0 || now < c.next || plan.mode == SlowPlan::Mode::silent) {
            return;
        }
        c.next = now + std::chrono::milliseconds(plan.interval_ms);
        if (plan.mode == SlowPlan::Mode::keep_alive) {
            static const std::string_view kGet =
                "GET /theme.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            if (send(c.fd, kGet.data(), kGet.size(), MSG_NOSIGNAL) < 0) {
                lost(c);
            }
            return;
        }
        bool in_start = plan.mode == SlowPlan::Mode::headers && c.sent < kEndlessHeaders.size();
        char byte = in_start ? kEndlessHeaders[c.sent] : 'x';
        if (send(c.fd, &byte, 1, MSG_NOSIGNAL) == 1) {
            ++c.sent;
        } else if (errno != EAGAIN) {
            lost(c);
        }
    }

    void run() {
        std::vector<pollfd> fds;
        char sink[16384];
        while (!stop) {
            auto now = Clock::now();
            fds.clear();
            for (SlowConnection &c : connections) {
                step(c, now);
                fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            for (size_t i = 0; i < connections.size(); ++i) {
                // Replies are read and dropped; the end of one is the
                // server closing the connection.
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                ssize_t n = recv(fds[i].fd, sink, sizeof sink, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    lost(connections[i]);
                }
            }
        }
    }
};

SlowClients::SlowClients(const SlowPlan &plan) : state_(new State) {
    state_->plan = plan;
    state_->connections.resize(plan.connections);
    for (size_t i = 0; i < plan.connections; ++i) {
        SlowConnection &c = state_->connections[i];
        c.source = plan.sources[i % plan.sources.size()];
        state_->open_one(c);
    }
    state_->thread = std::thread([this] { state_->run(); });
}

SlowClients::~SlowClients() {
    state_->stop = true;
    state_->thread.join();
    for (SlowConnection &c : state_->connections) {
        if (c.fd >= 0) {
            close(c.fd);
        }
    }
    delete state_;
}

size_t SlowClients::open() const {
    return state_->open;
}

size_t SlowClients::closed() const {
    return state_->closed;
}

int connect_from(const std::string &source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, addr{};
    local.sin_family = addr.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> loopback_addresses(int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back("127.0.0." + std::to_string(first + i));
    }
    return out;
}

} // namespace loadtest
