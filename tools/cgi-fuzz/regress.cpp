// SPDX-License-Identifier: MIT
#include "regress.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace cgifuzz {

std::string file_name_of(const std::string &row) {
    std::string name = row;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// A body belongs to the row whose file name is the longest that begins
// its own name, followed by a dot: rows are named like "a.cgi" and
// "a.cgi.old".
std::vector<RegressInputs> regress_inputs(const std::vector<std::string> &dirs,
                                          const std::vector<std::string> &rows) {
    std::vector<RegressInputs> inputs(rows.size());
    for (const std::string &dir : dirs) {
        std::error_code ec;
        std::vector<fs::path> entries;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec)) {
            entries.push_back(entry.path());
        }
        std::sort(entries.begin(), entries.end());
        for (const fs::path &path : entries) {
            std::string name = path.filename().string();
            bool body = fs::is_regular_file(path, ec) && name.size() > 5 &&
                        name.compare(name.size() - 5, 5, ".body") == 0;
            size_t owner = rows.size();
            for (size_t i = 0; i < rows.size(); ++i) {
                std::string row = file_name_of(rows[i]);
                bool fits = body ? name.rfind(row + ".", 0) == 0 : name == row;
                if (fits && (owner == rows.size() || row.size() > rows[owner].size())) {
                    owner = i;
                }
            }
            if (owner == rows.size()) {
                continue;
            }
            if (body) {
                inputs[owner].bodies.push_back(path.string());
            } else if (fs::is_directory(path, ec)) {
                inputs[owner].corpora.push_back(path.string());
            }
        }
    }
    return inputs;
}

} // namespace cgifuzz
