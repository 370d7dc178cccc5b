#pragma once
// Test support: the record lines of the test folder's log file logs/torva.log.
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace torva::testing {

inline std::string log_text() { return read_file(test_dir() / "logs" / "torva.log"); }

// The record lines (not the trace lines below them) that contain `text`; with a level name
// ("ERROR", "WARNING", "INFO") only the records of that level.
inline std::vector<std::string> log_lines_with(const std::string& text, const std::string& level = "") {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) {
        if (line.find(" | ") == std::string::npos || line.find(text) == std::string::npos) continue;
        if (!level.empty() && line.find("| " + level + " ") == std::string::npos) continue;
        out.push_back(line);
    }
    return out;
}

}  // namespace torva::testing
