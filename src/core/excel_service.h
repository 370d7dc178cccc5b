#pragma once
// The workbook exchange of the working program: the six sheets that the tabs export (and,
// later, the importers that read them back). Every public operation answers true or false,
// logs its failures and raises nothing.
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.h"

namespace torva {

class ExcelService {
public:
    explicit ExcelService(Database& db) : db_(db) {}

    // Writes the rows of `query` (or, without one, all columns of the table `table_name`, which
    // must be one of export_tables()) as one sheet with a header row of the result's column
    // names. No rows: false, and no file is written.
    bool export_to_excel(const std::string& table_name, const std::string& file_path,
                         const std::optional<std::string>& query = std::nullopt);

    bool export_price_list(const std::string& file_path);
    bool export_bom_versions(const std::string& file_path);
    bool export_bom_items(const std::string& file_path);
    bool export_inventory(const std::string& file_path);
    bool export_work_orders(const std::string& file_path);
    bool export_finished_goods_inventory(const std::string& file_path);

    // The tables that export_to_excel writes whole.
    static const std::vector<std::string>& export_tables();

    // Logs a failure of a workbook action at error level with its trace, by kind:
    // "File not found error while {action}: {e}", "Permission error while {action} (file may be
    // open): {e}", or "Unexpected error while {action}: {e}" (also for any non-workbook error).
    // `action` reads e.g. "exporting to Excel" or "importing price list".
    static void log_failure(std::string_view action, const std::exception& e,
                            std::source_location loc = std::source_location::current());

    Database& database() const { return db_; }

private:
    Database& db_;
};

}  // namespace torva
