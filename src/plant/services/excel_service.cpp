// The six fixed export sheets over the shared table writer.
#include "plant/services/excel_service.h"

#include <algorithm>
#include <new>
#include <string>

#include "common/logger.h"
#include "plant/store/constants.h"
#include "xlsx/workbook.h"

namespace torva::plant {

using namespace xlsx;

namespace {

Logger& logger() { return get_logger("core.excel_service"); }

// The item's type goes with its price, so that the sheet reads back onto the same items: a
// finished good's code need not begin with "FG".
const char* const kPriceListQuery =
    "SELECT m.code AS Sifra, m.name AS Naziv, p.unit_price AS Cena, p.uom AS Jedinica, "
    "p.valid_from AS Vazi_od, p.valid_to AS Vazi_do, "
    "CASE WHEN p.is_active = 1 THEN 'Da' ELSE 'Ne' END AS Aktivna, m.type AS Tip_proizvoda "
    "FROM price_list p JOIN materials m ON m.id = p.material_id "
    "ORDER BY m.code, p.valid_from DESC";

const char* const kBomVersionsQuery =
    "SELECT product_code AS Proizvod, version AS Verzija, description AS Opis, "
    "valid_from AS Vazi_od, valid_to AS Vazi_do, "
    "CASE WHEN is_active = 1 THEN 'Da' ELSE 'Ne' END AS Aktivna "
    "FROM bom_versions ORDER BY product_code, version";

const char* const kBomItemsQuery =
    "SELECT bi.product_code AS Proizvod, m.code AS Materijal_Sifra, m.name AS Materijal_Naziv, "
    "bi.quantity_required AS Kolicina, bi.unit AS Jedinica, bv.version AS BOM_Verzija "
    "FROM bom_items bi JOIN materials m ON m.id = bi.material_id "
    "LEFT JOIN bom_versions bv ON bv.id = bi.version_id "
    "ORDER BY bi.product_code, m.code";

// The available stock at the decimals stock holds, as the tab shows it: the difference itself
// carries float residue (10.3 - 0.1 is 10.200000000000001).
const std::string kInventoryQuery =
    "SELECT m.code AS Sifra, m.name AS Naziv, i.current_stock AS Na_zalihama, "
    "i.reserved_stock AS Rezervisano, stored_at(i.current_stock - i.reserved_stock, " +
    std::to_string(MATERIAL_STOCK_DECIMALS) + ") AS Raspolozivo, "
    "i.min_stock AS Min, i.max_stock AS Max "
    "FROM inventory i JOIN materials m ON m.id = i.material_id "
    "WHERE m.type = 'Material' ORDER BY m.code";

// Newest first; orders of one time stamp (those of one import) in the order they were written.
// Each order's BOM version goes with it, so the sheet reads back onto the same versions.
const char* const kWorkOrdersQuery =
    "SELECT w.order_number AS WO_Number, w.product_code AS Proizvod, w.quantity AS Kolicina, w.due_date AS Rok, "
    "w.priority AS Prioritet, w.status AS Status, w.qty_reserved_pct AS Rezervisano_Pct, "
    "w.qty_consumed_pct AS Potroseno_Pct, w.qty_finished AS Zavrseno, "
    "CASE WHEN w.quantity > 0 THEN w.qty_finished * 100.0 / w.quantity ELSE 0 END AS Procenat_Zavrseno, "
    "w.quantity - w.qty_finished AS Preostalo, v.version AS BOM_Verzija "
    "FROM work_orders w LEFT JOIN bom_versions v ON v.id = w.bom_version_id "
    "ORDER BY w.created_at DESC, w.rowid";

const char* const kFinishedGoodsQuery =
    "SELECT m.code AS Sifra, m.name AS Naziv, i.current_stock AS Na_zalihama, "
    "i.min_stock AS Min, i.max_stock AS Max "
    "FROM inventory i JOIN materials m ON m.id = i.material_id "
    "WHERE m.type = 'FG' ORDER BY m.code";

}  // namespace

const std::vector<std::string>& ExcelService::export_tables() {
    static const std::vector<std::string> tables = {
        "materials",       "work_orders",    "inventory",      "inventory_moves",
        "bom_versions",    "bom_items",      "price_list",     "wo_reservations",
        "finished_goods",  "fifo_layers",    "work_centers"};
    return tables;
}

void ExcelService::log_failure(std::string_view action, const std::exception& e, std::source_location loc) {
    std::string a(action);
    std::string text = e.what();
    Logger& out = logger();
    const std::vector<std::string> trace = describe_exception_lines(e);
    auto* wb = dynamic_cast<const WorkbookError*>(&e);
    if (wb && wb->kind() == WorkbookError::Kind::NotFound) {
        out.log(LogLevel::Error, "File not found error while " + a + ": " + text, loc, &trace);
    } else if (wb && wb->kind() == WorkbookError::Kind::PermissionDenied) {
        out.log(LogLevel::Error, "Permission error while " + a + " (file may be open): " + text, loc, &trace);
    } else {
        out.log(LogLevel::Error, "Unexpected error while " + a + ": " + text, loc, &trace);
    }
}

namespace {

// The current row's value into its cell, read in place.
void write_cell(WorkbookWriter& w, int row, int col, const sqlite::RowView& r) {
    switch (r.type(col)) {
        case Value::Type::Null: w.write_blank(row, col); break;
        case Value::Type::Integer: w.write_number(row, col, static_cast<double>(r.integer(col))); break;
        case Value::Type::Real: w.write_number(row, col, r.real(col)); break;
        case Value::Type::Text: w.write_text(row, col, r.text(col)); break;
    }
}

}  // namespace

bool ExcelService::export_to_excel(const std::string& table_name, const std::string& file_path,
                                   const std::optional<std::string>& query) {
    static constexpr std::string_view kAction = "exporting to Excel";
    last_export_rows_ = 0;
    try {
        std::string sql;
        if (query) {
            sql = *query;
        } else {
            const auto& tables = export_tables();
            if (std::find(tables.begin(), tables.end(), table_name) == tables.end()) {
                logger().warning("Attempted to access unauthorized table: " + table_name);
                return false;
            }
            sql = "SELECT * FROM " + table_name;
        }
        // Each row goes into the workbook as the query steps to it, so no copy of the table is
        // held, whatever its length; the workbook is begun with the first row (no rows, no file).
        Connection conn = db_.get_connection();
        std::optional<WorkbookWriter> writer;
        int rows = 0;
        conn.each_row(sql, {}, [&](const sqlite::RowView& r) {
            const int columns = r.size();
            if (!writer) {
                writer.emplace(file_path);
                writer->add_sheet();
                for (int c = 0; c < columns; ++c) writer->write_text(0, c, r.name(c));
            }
            ++rows;
            for (int c = 0; c < columns; ++c) write_cell(*writer, rows, c, r);
        });
        if (!writer) return false;
        writer->save();
        last_export_rows_ = rows;
        logger().info("Successfully exported " + std::to_string(rows) + " rows to " + file_path);
        return true;
    } catch (const std::bad_alloc&) {
        log_failure(kAction, WorkbookError(WorkbookError::Kind::Other, kOutOfMemory));
    } catch (const std::exception& e) {
        log_failure(kAction, e);
    } catch (...) {
        logger().error("Unexpected error while exporting to Excel: unknown error");
    }
    return false;
}

bool ExcelService::export_price_list(const std::string& file_path) {
    return export_to_excel("price_list", file_path, kPriceListQuery);
}
bool ExcelService::export_bom_versions(const std::string& file_path) {
    return export_to_excel("bom_versions", file_path, kBomVersionsQuery);
}
bool ExcelService::export_bom_items(const std::string& file_path) {
    return export_to_excel("bom_items", file_path, kBomItemsQuery);
}
bool ExcelService::export_inventory(const std::string& file_path) {
    return export_to_excel("inventory", file_path, kInventoryQuery);
}
bool ExcelService::export_work_orders(const std::string& file_path) {
    return export_to_excel("work_orders", file_path, kWorkOrdersQuery);
}
bool ExcelService::export_finished_goods_inventory(const std::string& file_path) {
    return export_to_excel("inventory", file_path, kFinishedGoodsQuery);
}

}  // namespace torva::plant
