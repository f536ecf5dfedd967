// SPDX-License-Identifier: MIT
// What a regression run feeds each row: the bodies of saved findings
// (ARTIFACTS/NAME.CLASS.body, NAME.CLASS.first.body) and the row's corpus
// directories (CORPUS/NAME/), found in the directories given.
#pragma once

#include <string>
#include <vector>

namespace cgifuzz {

struct RegressInputs {
    std::vector<std::string> bodies;
    std::vector<std::string> corpora;
};

// The name a row's files carry: its CGI name with '/' as '_'.
std::string file_name_of(const std::string &row);

// For each row of rows, in order, its inputs in dirs.
std::vector<RegressInputs> regress_inputs(const std::vector<std::string> &dirs,
                                          const std::vector<std::string> &rows);

} // namespace cgifuzz
