#pragma once
// Test and benchmark support: a table sheet as spreadsheet programs save it, each text once in
// the table of shared strings (the program's own writer keeps each text in its cell): the
// header row, then the rows; NULL leaves its cell empty. Throws std::runtime_error on failure.
#include <xlsxwriter.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite/value.h"

namespace torva::testing {

inline void write_shared_strings_workbook(const std::filesystem::path& path, const std::vector<std::string>& headers,
                                          const std::vector<std::vector<sqlite::Value>>& rows) {
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) throw std::runtime_error("no workbook: " + path.string());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (std::size_t c = 0; c < headers.size(); ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const sqlite::Value& v = rows[r][c];
            const auto row = static_cast<lxw_row_t>(r + 1);
            const auto col = static_cast<lxw_col_t>(c);
            if (v.type() == sqlite::Value::Type::Text)
                worksheet_write_string(ws, row, col, v.as_text().c_str(), nullptr);
            else if (!v.is_null())
                worksheet_write_number(ws, row, col, v.as_double(), nullptr);
        }
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("the workbook could not be written: " + path.string());
}

}  // namespace torva::testing
