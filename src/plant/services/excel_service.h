#pragma once
// The workbook exchange of the working program: the six sheets that the tabs export and the
// five importers that read workbooks back. Every public operation answers true or false,
// logs its failures and raises nothing.
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "plant/services/import_result.h"
#include "plant/store/database.h"
#include "xlsx/workbook.h"

namespace torva::plant {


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

    // ------------------------------------------------------------ imports
    // (excel_service_import.cpp) Each reads the first sheet of the workbook at file_path (headers
    // trimmed and lower-cased) and writes into `db` in one write transaction, begun after the
    // column check; a failing row is taken back, so it leaves nothing behind, and is logged as
    // "Red {n}: {error}" (the first 10). The price list keeps the rows before and after it; a
    // replacing import (BOM, work orders, stock) that refuses any row replaces nothing and
    // answers false, so no row of the old data goes that the sheet could not bring back. A
    // failure that is no row's fault (I/O, a full disk, the transaction ended) rolls everything
    // back. The answer is true when at least one row was imported (and, for a replacing
    // import, none refused); never throws.

    // Merges prices: items found by code (or name) and type, missing ones created with the
    // file's code or a generated one; the price of the same first valid day is updated, any other
    // added as active. Nothing is deleted.
    bool import_price_list(const std::string& file_path, const Database& db);
    // Replaces all BOM versions and lines; a line names its material by code (Materijal_Sifra,
    // or a code in Materijal) or by name. Work orders keep their version when the file brings
    // the same product and version text again, the others lose it.
    bool import_bom(const std::string& file_path, const Database& db);
    // Replaces all work orders with their reservations (given back first), finished goods and
    // work-order stock moves.
    bool import_work_orders(const std::string& file_path, const Database& db);
    // Replaces the FIFO layers, stock moves and stock rows of raw materials; a rebuilt stock
    // row carries the material's active reservations as its reserved stock.
    bool import_inventory(const std::string& file_path, const Database& db);
    // Replaces the stock moves and stock rows of finished goods.
    bool import_finished_goods_inventory(const std::string& file_path, const Database& db);

    // A work-order number that no row of work_orders on `conn` has: takes numbers from `draw`
    // until one is free, at most `attempts` of them; none when all were taken.
    static std::optional<std::string> free_work_order_number(Connection& conn,
                                                             const std::function<std::string()>& draw,
                                                             int attempts);
    // "WO-" + the local date "%Y%m%d" + "-" + six upper-case hexadecimal digits of a new UUID.
    static std::string new_work_order_number();

    // The tables that export_to_excel writes whole.
    static const std::vector<std::string>& export_tables();

    // Logs a failure of a workbook action at error level with its trace, by kind:
    // "File not found error while {action}: {e}", "Permission error while {action} (file may be
    // open): {e}", or "Unexpected error while {action}: {e}" (also for any non-workbook error).
    // `action` reads e.g. "exporting to Excel" or "importing price list".
    static void log_failure(std::string_view action, const std::exception& e,
                            std::source_location loc = std::source_location::current());

    Database& database() const { return db_; }

    // The reader's caps for the imports (the reader's defaults unless set).
    void set_read_limits(const xlsx::ReadLimits& limits) { read_limits_ = limits; }

    // The counts of the last import run through this service (all zero after a failure that
    // imported nothing).
    const ImportCounts& last_import_counts() const { return last_import_; }
    // The data rows the last export run through this service wrote (0 when it wrote no file).
    long long last_export_rows() const { return last_export_rows_; }

private:
    Database& db_;
    ImportCounts last_import_;
    long long last_export_rows_ = 0;
    xlsx::ReadLimits read_limits_;
};

}  // namespace torva::plant
