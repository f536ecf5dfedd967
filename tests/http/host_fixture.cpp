// SPDX-License-Identifier: MIT
#include "host_fixture.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace hosttest {
namespace {

using Clock = std::chrono::steady_clock;

size_t collect(char *data, size_t size, size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

HostProcess::HostProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {CGI_HOST_PATH, "--listen", "127.0.0.1:0"});
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    output_fd_ = pipe_fds[0];
    reader_ = std::thread([this] { read_output(); });
    if (!wait_for_output("cgi-host: serving http://", 20000)) {
        ADD_FAILURE() << "cgi-host did not start:\n" << output();
        return;
    }
    std::string out = output();
    size_t at = out.find("http://");
    size_t end = out.find(' ', at);
    base_ = out.substr(at, end - at);
    port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
}

HostProcess::~HostProcess() {
    if (pid_ > 0) {
        int status = stop();
        EXPECT_EQ(status, 0) << "cgi-host did not stop cleanly:\n" << output();
    }
    done_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    if (output_fd_ >= 0) {
        close(output_fd_);
    }
}

void HostProcess::read_output() {
    char chunk[4096];
    // Until every writer has closed the pipe, or until the host has ended
    // and nothing more comes: a process it left behind must not hang the test.
    while (true) {
        pollfd p{output_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) {
            if (done_) {
                return;
            }
            continue;
        }
        ssize_t n = read(output_fd_, chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(chunk, static_cast<size_t>(n));
    }
}

std::string HostProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

bool HostProcess::wait_for_output(std::string_view text, int timeout_ms) const {
    auto start = Clock::now();
    while (seconds_since(start) * 1000 < timeout_ms) {
        if (output().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int HostProcess::stop(int sig, int timeout_ms) {
    if (pid_ <= 0) {
        return -1;
    }
    auto start = Clock::now();
    kill(pid_, sig);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (seconds_since(start) * 1000 > timeout_ms) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop_seconds_ = seconds_since(start);
    pid_ = -1;
    done_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Response http(const std::string &url, const Request &request) {
    static CurlGlobal global;
    Response response;
    CURL *curl = curl_easy_init();
    curl_slist *headers = nullptr;
    curl_mime *mime = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.head);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.file || !request.fields.empty()) {
        mime = curl_mime_init(curl);
        for (const auto &[name, value] : request.fields) {
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        if (request.file) {
            curl_mimepart *part = curl_mime_addpart(mime);
            curl_mime_name(part, request.file->first.c_str());
            curl_mime_filedata(part, request.file->second.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
    }
    for (const std::string &h : request.headers) {
        headers = curl_slist_append(headers, h.c_str());
    }
    // The host answers at once; curl's default wait for 100 Continue only slows.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.digest) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.digest->first.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.digest->second.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        response.error = curl_easy_strerror(rc);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    // Under digest authentication the head holds the 401 exchange first.
    size_t last = response.head.rfind("HTTP/1.");
    if (last != std::string::npos && last != 0) {
        response.head.erase(0, last);
    }
    return response;
}

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, std::string_view text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

Exchange read_until_closed(int fd, int timeout_ms) {
    Exchange result;
    auto start = Clock::now();
    char chunk[65536];
    while (true) {
        int left = timeout_ms - static_cast<int>(seconds_since(start) * 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            return result;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            result.closed = true;
            return result;
        }
        result.received.append(chunk, static_cast<size_t>(n));
    }
}

Exchange exchange(int port, std::string_view bytes, int timeout_ms) {
    int fd = connect_to(port);
    if (fd < 0) {
        return {};
    }
    EXPECT_TRUE(send_text(fd, bytes));
    Exchange result = read_until_closed(fd, timeout_ms);
    close(fd);
    return result;
}

std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    DIR *proc = opendir("/proc");
    while (dirent *e = proc != nullptr ? readdir(proc) : nullptr) {
        pid_t pid = std::atoi(e->d_name);
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state != 'Z') {
            children.insert({parent, pid});
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo = {root};
    while (!todo.empty()) {
        pid_t next = todo.back();
        todo.pop_back();
        auto [first, last] = children.equal_range(next);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return found;
}

int open_descriptors(pid_t pid) {
    int count = 0;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dirent *e = dir != nullptr ? readdir(dir) : nullptr) {
        count += e->d_name[0] != '.';
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

namespace {

// The number after field ("VmRSS:") in pid's /proc file, in KiB; 0 without.
long proc_kib(pid_t pid, const char *file, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + field.size());
        }
    }
    return 0;
}

// Adds the memfds that pid holds open, by inode, with their sizes in KiB.
void add_memfds(pid_t pid, std::map<std::pair<dev_t, ino_t>, long> &files) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fds.c_str());
    while (dirent *e = dir != nullptr ? readdir(dir) : nullptr) {
        std::string fd = fds + "/" + e->d_name;
        char target[256] = {};
        struct stat st {};
        if (readlink(fd.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/memfd:", 7) == 0 && stat(fd.c_str(), &st) == 0) {
            files[{st.st_dev, st.st_ino}] = static_cast<long>(st.st_blocks) / 2;
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
}

} // namespace

long rss_kib(pid_t pid) {
    return proc_kib(pid, "status", "VmRSS:");
}

long tree_memory_kib(pid_t root) {
    std::vector<pid_t> pids = descendants(root);
    pids.push_back(root);
    long kib = 0;
    std::map<std::pair<dev_t, ino_t>, long> files;
    for (pid_t pid : pids) {
        kib += proc_kib(pid, "smaps_rollup", "Pss_Anon:");
        add_memfds(pid, files);
    }
    for (const auto &[file, size] : files) {
        kib += size;
    }
    return kib;
}

Scratch::Scratch() {
    std::string pattern = "/tmp/host-test-XXXXXX";
    path_ = mkdtemp(pattern.data());
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path Scratch::write(const std::string &name, const std::string &text) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

} // namespace hosttest
