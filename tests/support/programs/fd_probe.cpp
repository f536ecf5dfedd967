// SPDX-License-Identifier: MIT
// Stands in for a program that the installer starts: appends one line to
// the file named by CGI_FD_PROBE_LOG, with the program's name, its
// arguments, every descriptor it was started with and its blocked and
// ignored signals, then runs the real program of that name from /bin.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

int main(int, char **argv) {
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);

    std::map<int, std::string> descriptors;
    DIR *listing = opendir("/proc/self/fd");
    while (const dirent *entry = listing != nullptr ? readdir(listing) : nullptr) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(listing)) {
            continue;
        }
        char target[256] = {};
        ssize_t n = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target,
                             sizeof target - 1);
        descriptors[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    if (listing != nullptr) {
        closedir(listing);
    }

    std::string line = name;
    for (char **arg = argv + 1; *arg != nullptr; ++arg) {
        line += std::string(" ") + *arg;
    }
    line += " |";
    for (const auto &[fd, target] : descriptors) {
        line += ' ';
        line += std::to_string(fd) + "=" + target;
    }
    // The masks as the kernel shows them, as "SigBlk=HEX SigIgn=HEX".
    line += " |";
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char text[256];
    while (status != nullptr && std::fgets(text, sizeof text, status) != nullptr) {
        char key[16];
        char value[32];
        if (std::sscanf(text, "%15[^:]:%31s", key, value) == 2 &&
            (std::strcmp(key, "SigBlk") == 0 || std::strcmp(key, "SigIgn") == 0)) {
            line += std::string(" ") + key + "=" + value;
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    line += "\n";
    if (const char *log = std::getenv("CGI_FD_PROBE_LOG")) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 126;
        }
        close(fd);
    }
    execv(("/bin/" + name).c_str(), argv);
    return 127;
}
