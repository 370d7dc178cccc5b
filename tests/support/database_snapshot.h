#pragma once
// Test support: every row of every table of the working program as text, to show that an
// action changed nothing (or only the columns left out).
#include <set>
#include <string>
#include <vector>

#include "plant/store/database.h"

namespace torva::testing {

inline std::vector<std::string> snapshot(plant::Database& db, const std::set<std::string>& skip_columns = {}) {
    std::vector<std::string> out;
    for (const auto& table : plant::schema_table_names()) {
        for (const plant::Row& r : db.execute_query("SELECT * FROM " + table + " ORDER BY id")) {
            std::string line = table + ":";
            for (std::size_t i = 0; i < r.size(); ++i)
                if (!skip_columns.count(r.columns()[i]))
                    line += r.columns()[i] + "=" + (r[i].is_null() ? "NULL" : r[i].as_text()) + ";";
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace torva::testing
