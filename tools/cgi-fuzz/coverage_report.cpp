// SPDX-License-Identifier: MIT
#include "coverage_report.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "process.h"

namespace fs = std::filesystem;

namespace cgifuzz {
namespace {

// An LLVM tool: NAME or NAME-14 in PATH, else the one of LLVM 14.
std::string llvm_tool(const std::string &name) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    path += ":/usr/lib/llvm-14/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const std::string &candidate : {name, name + "-14"}) {
            std::string at = dir + "/" + candidate;
            if (!dir.empty() && access(at.c_str(), X_OK) == 0) {
                return at;
            }
        }
    }
    return "";
}

} // namespace

std::string coverage_report(const std::string &library, const std::string &profiles,
                            const std::string &out, std::string &error) {
    std::string profdata = llvm_tool("llvm-profdata");
    std::string cov = llvm_tool("llvm-cov");
    if (profdata.empty() || cov.empty()) {
        error = "llvm-profdata and llvm-cov are not installed (Debian: llvm-14)";
        return "";
    }
    std::vector<std::string> merge = {profdata, "merge", "-sparse", "-o",
                                      profiles + "/all.profdata"};
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(profiles, ec)) {
        if (entry.path().extension() == ".profraw") {
            merge.push_back(entry.path().string());
        }
    }
    if (merge.size() == 5) {
        error = library + " wrote no coverage profile: build it with -fprofile-instr-generate "
                          "-fcoverage-mapping besides the flags of cgiruntime-fuzz";
        return "";
    }
    std::string log = profiles + "/llvm.log";
    if (!run_to_end(merge, log)) {
        error = "llvm-profdata merge failed: " + read_file(log);
        return "";
    }
    fs::create_directories(out, ec);
    std::vector<std::string> show = {cov,
                                     "show",
                                     library,
                                     "-instr-profile=" + profiles + "/all.profdata",
                                     "-format=html",
                                     "-show-branches=count",
                                     "-show-line-counts-or-regions",
                                     "-show-instantiations=false",
                                     "-output-dir=" + out};
    if (!run_to_end(show, log)) {
        error = "llvm-cov show failed: " + read_file(log);
        return "";
    }
    return fs::absolute(out + "/index.html").lexically_normal().string();
}

} // namespace cgifuzz
