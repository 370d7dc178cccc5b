#pragma once
// What a workbook import did, as the services hand it to the tabs.
#include <cstddef>
#include <string>
#include <vector>

namespace torva::plant {

// What the last import did: rows kept, and rows that failed (each logged as "Red {n}: ...").
struct ImportCounts {
    long long imported = 0;
    long long failed = 0;
    // The first failures as logged ("Red 5: ..."), at most kShownImportErrors of them, each cut
    // to 200 characters.
    std::vector<std::string> first_errors;
};

// How many row failures an import logs and hands on to the box that tells them.
inline constexpr std::size_t kShownImportErrors = 10;

// An import's answer with what it did, as the tabs tell it.
struct ImportResult {
    bool imported = false;  // something was kept
    long long imported_rows = 0;
    long long failed_rows = 0;
    std::vector<std::string> first_errors;  // see ImportCounts
};
inline ImportResult import_result(bool imported, const ImportCounts& counts) {
    return {imported, counts.imported, counts.failed, counts.first_errors};
}

}  // namespace torva::plant
