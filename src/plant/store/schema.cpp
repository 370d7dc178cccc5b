// The schema of the working program: its tables, later columns and indexes.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text_case.h"
#include "plant/store/database.h"

namespace torva::plant {

namespace {

// Appends the three columns every table ends with: the version counter and both time stamps. In
// tables with constraints, these columns come before the UNIQUE and FOREIGN KEY clauses.
#define TORVA_CLOSING "row_version INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL"

// Each statement uses IF NOT EXISTS, so running them against a file that already has the tables
// leaves those tables as they are. A table created here already has every migrated column, which
// is why create_schema then meets and tolerates the duplicate column error.
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS materials ("
    "id TEXT PRIMARY KEY, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, description TEXT, "
    "unit TEXT DEFAULT 'pcs', unit_cost REAL DEFAULT 0.0, lead_time_days INTEGER DEFAULT 0, supplier TEXT, "
    "type TEXT DEFAULT 'Material', " TORVA_CLOSING ")",

    "CREATE TABLE IF NOT EXISTS bom_versions ("
    "id TEXT PRIMARY KEY, product_code TEXT NOT NULL, version TEXT NOT NULL, description TEXT, "
    "valid_from TEXT, valid_to TEXT, is_active INTEGER DEFAULT 1, " TORVA_CLOSING
    ", UNIQUE(product_code, version))",

    "CREATE TABLE IF NOT EXISTS bom_items ("
    "id TEXT PRIMARY KEY, product_code TEXT NOT NULL, material_id TEXT NOT NULL, "
    "quantity_required REAL NOT NULL, unit TEXT, version_id TEXT, valid_from TEXT, valid_to TEXT, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id), FOREIGN KEY (version_id) REFERENCES bom_versions(id))",

    "CREATE TABLE IF NOT EXISTS inventory ("
    "id TEXT PRIMARY KEY, material_id TEXT UNIQUE NOT NULL, sifra TEXT, current_stock REAL DEFAULT 0.0, "
    "reserved_stock REAL DEFAULT 0.0, min_stock REAL DEFAULT 0.0, max_stock REAL DEFAULT 0.0, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS price_list ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, sifra TEXT, unit_price REAL NOT NULL, uom TEXT DEFAULT 'pcs', "
    "valid_from TEXT NOT NULL, valid_to TEXT, is_active INTEGER DEFAULT 1, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS work_centers ("
    "id TEXT PRIMARY KEY, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, daily_capacity_h REAL DEFAULT 8.0, "
    "description TEXT, " TORVA_CLOSING ")",

    "CREATE TABLE IF NOT EXISTS production_plants ("
    "id TEXT PRIMARY KEY, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, description TEXT, " TORVA_CLOSING ")",

    "CREATE TABLE IF NOT EXISTS production_lines ("
    "id TEXT PRIMARY KEY, plant_id TEXT NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL, description TEXT, "
    "is_active INTEGER DEFAULT 1, " TORVA_CLOSING
    ", FOREIGN KEY (plant_id) REFERENCES production_plants(id), UNIQUE(plant_id, code))",

    "CREATE TABLE IF NOT EXISTS work_orders ("
    "id TEXT PRIMARY KEY, order_number TEXT UNIQUE NOT NULL, product_code TEXT NOT NULL, quantity INTEGER NOT NULL, "
    "due_date TEXT, priority TEXT DEFAULT 'Medium', status TEXT DEFAULT 'Planned', bom_version_id TEXT, "
    "work_center_id TEXT, qty_finished INTEGER DEFAULT 0, qty_reserved_pct REAL DEFAULT 0.0, "
    "qty_consumed_pct REAL DEFAULT 0.0, actual_start_date TEXT, actual_end_date TEXT, plant_id TEXT, line_id TEXT, "
    "is_locked INTEGER DEFAULT 0, " TORVA_CLOSING
    ", FOREIGN KEY (bom_version_id) REFERENCES bom_versions(id), FOREIGN KEY (work_center_id) REFERENCES "
    "work_centers(id), FOREIGN KEY (plant_id) REFERENCES production_plants(id), FOREIGN KEY (line_id) REFERENCES "
    "production_lines(id))",

    "CREATE TABLE IF NOT EXISTS inventory_moves ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, sifra TEXT, qty REAL NOT NULL, move_type TEXT NOT NULL, "
    "unit_price REAL, timestamp TEXT NOT NULL, wo_id TEXT, reference TEXT, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id), FOREIGN KEY (wo_id) REFERENCES work_orders(id))",

    "CREATE TABLE IF NOT EXISTS wo_reservations ("
    "id TEXT PRIMARY KEY, wo_id TEXT NOT NULL, material_id TEXT NOT NULL, qty_reserved REAL NOT NULL, "
    "status TEXT DEFAULT 'Active', " TORVA_CLOSING
    ", FOREIGN KEY (wo_id) REFERENCES work_orders(id), FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS fifo_layers ("
    "id TEXT PRIMARY KEY, material_id TEXT NOT NULL, sifra TEXT, qty_received REAL NOT NULL, "
    "qty_remaining REAL NOT NULL, unit_price REAL NOT NULL, received_date TEXT NOT NULL, " TORVA_CLOSING
    ", FOREIGN KEY (material_id) REFERENCES materials(id))",

    "CREATE TABLE IF NOT EXISTS finished_goods ("
    "id TEXT PRIMARY KEY, wo_id TEXT NOT NULL, product_code TEXT NOT NULL, qty_produced INTEGER NOT NULL, "
    "unit_cost REAL DEFAULT 0.0, material_cost REAL DEFAULT 0.0, overhead_cost REAL DEFAULT 0.0, "
    "labor_cost REAL DEFAULT 0.0, production_date TEXT NOT NULL, " TORVA_CLOSING
    ", FOREIGN KEY (wo_id) REFERENCES work_orders(id))",

    "CREATE TABLE IF NOT EXISTS period_costs ("
    "id TEXT PRIMARY KEY, period_year INTEGER NOT NULL, period_month INTEGER NOT NULL, "
    "overhead_cost REAL DEFAULT 0.0, labor_cost REAL DEFAULT 0.0, is_locked INTEGER DEFAULT 0, notes TEXT, "
    TORVA_CLOSING ", UNIQUE(period_year, period_month))",
};

#undef TORVA_CLOSING

// Columns later versions added: a file made before them lacks them, and every start adds them.
struct Migration {
    // The table and column that is_migrated matches, and the ALTER statement that create_schema
    // runs to add them.
    const char* table;
    const char* column;
    const char* sql;
};

// foreign_database does not demand these columns of a file, because the next start adds them. For
// example, an older file whose work_orders lacks is_locked still counts as this program's.
const Migration kMigrations[] = {
    {"finished_goods", "labor_cost", "ALTER TABLE finished_goods ADD COLUMN labor_cost REAL DEFAULT 0.0"},
    {"work_orders", "plant_id", "ALTER TABLE work_orders ADD COLUMN plant_id TEXT"},
    {"work_orders", "line_id", "ALTER TABLE work_orders ADD COLUMN line_id TEXT"},
    {"work_orders", "is_locked", "ALTER TABLE work_orders ADD COLUMN is_locked INTEGER DEFAULT 0"},
};

// Compares exact names as written in kMigrations; the callers pass the schema's own lower-case
// spelling.
bool is_migrated(const std::string& table, const std::string& column) {
    for (const Migration& m : kMigrations)
        if (table == m.table && column == m.column) return true;
    return false;
}

struct IndexDef {
    const char* name;
    const char* table;
    const char* columns;
};

// Each entry becomes CREATE INDEX IF NOT EXISTS name ON table(columns). The columns text is pasted
// in verbatim, so a composite index lists its columns separated by commas, e.g. "status,
// actual_end_date".
const IndexDef kIndexes[] = {
    {"idx_materials_code", "materials", "code"},
    {"idx_materials_type", "materials", "type"},
    {"idx_work_orders_status", "work_orders", "status"},
    {"idx_work_orders_product_code", "work_orders", "product_code"},
    {"idx_work_orders_due_date", "work_orders", "due_date"},
    {"idx_work_orders_bom_version_id", "work_orders", "bom_version_id"},
    {"idx_work_orders_actual_end_date", "work_orders", "actual_end_date"},
    {"idx_work_orders_status_date", "work_orders", "status, actual_end_date"},
    {"idx_work_orders_plant_id", "work_orders", "plant_id"},
    {"idx_work_orders_line_id", "work_orders", "line_id"},
    {"idx_inventory_material_id", "inventory", "material_id"},
    {"idx_bom_versions_product_code", "bom_versions", "product_code"},
    {"idx_bom_versions_is_active", "bom_versions", "is_active"},
    {"idx_bom_items_product_code", "bom_items", "product_code"},
    {"idx_bom_items_material_id", "bom_items", "material_id"},
    {"idx_bom_items_version_id", "bom_items", "version_id"},
    {"idx_price_list_material_id", "price_list", "material_id"},
    {"idx_price_list_valid_from", "price_list", "valid_from"},
    {"idx_price_list_valid_to", "price_list", "valid_to"},
    {"idx_price_list_is_active", "price_list", "is_active"},
    {"idx_inventory_moves_material_id", "inventory_moves", "material_id"},
    {"idx_inventory_moves_wo_id", "inventory_moves", "wo_id"},
    {"idx_inventory_moves_move_type", "inventory_moves", "move_type"},
    {"idx_inventory_moves_timestamp", "inventory_moves", "timestamp"},
    {"idx_wo_reservations_wo_id", "wo_reservations", "wo_id"},
    {"idx_wo_reservations_material_id", "wo_reservations", "material_id"},
    {"idx_wo_reservations_status", "wo_reservations", "status"},
    {"idx_finished_goods_wo_id", "finished_goods", "wo_id"},
    {"idx_finished_goods_product_code", "finished_goods", "product_code"},
    {"idx_fifo_layers_material_id", "fifo_layers", "material_id"},
    {"idx_fifo_layers_timestamp", "fifo_layers", "received_date"},
    {"idx_fifo_layers_material_qty", "fifo_layers", "material_id, qty_remaining"},
    {"idx_bom_items_product_material", "bom_items", "product_code, material_id"},
    {"idx_price_list_material_active", "price_list", "material_id, is_active"},
    {"idx_work_orders_status_product", "work_orders", "status, product_code"},
};

}  // namespace

// The fourteen tables, in the same order as kTables. foreign_database walks this order, so when
// several tables lack columns, the first one in this list is the one reported.
const std::vector<std::string>& schema_table_names() {
    static const std::vector<std::string> names = {
        "materials",       "bom_versions", "bom_items",       "inventory",        "price_list",
        "work_centers",    "production_plants", "production_lines", "work_orders", "inventory_moves",
        "wo_reservations", "fifo_layers",  "finished_goods",  "period_costs"};
    return names;
}

// Returns the column names of a schema table in declared order, or nullptr for a name that is not
// one of the schema's. The map is built on the first call. The lookup is exact and case-sensitive,
// and std::less<> lets it take a string_view without building a string.
const std::vector<std::string>* schema_table_columns(std::string_view table) {
    // Read once from the schema itself, built in a private in-memory database.
    static const std::map<std::string, std::vector<std::string>, std::less<>> columns = [] {
        std::map<std::string, std::vector<std::string>, std::less<>> out;
        // The columns come from running the CREATE statements themselves, so this list cannot
        // drift from kTables, and it includes the migrated columns those statements declare.
        Connection mem(":memory:");
        for (const char* sql : kTables) mem.execute(sql);
        for (const auto& name : schema_table_names())
            for (const auto& row : mem.query("SELECT name FROM pragma_table_info(?)", {name}))
                out[name].push_back(row[0].as_text());
        return out;
    }();
    auto it = columns.find(table);
    return it == columns.end() ? nullptr : &it->second;
}

// Builds a phrase that follows a mention of the file. An empty table means none of the schema's
// tables was found. Otherwise it names the table and its missing columns joined with ", ", e.g.
// "its table work_orders lacks the columns quantity, status of this program's table".
std::string ForeignDatabase::text() const {
    if (table.empty()) return "none of its tables is one of this program's";
    std::string columns;
    for (const auto& c : missing_columns) columns += (columns.empty() ? "" : ", ") + c;
    return "its table " + table + " lacks the columns " + columns + " of this program's table";
}

// `read` runs a query on the file being judged and returns the first column of each row. A file
// with no user table returns nothing. A file with none of the schema's tables returns an empty
// ForeignDatabase. The first schema table that lacks a column which is not migrated is returned
// with those columns. Otherwise nothing is returned.
std::optional<ForeignDatabase> foreign_database(const TableColumnReader& read) {
    // The ESCAPE clause makes the underscore literal, so only SQLite's own sqlite_ tables are left
    // out, not a user table such as sqliteX.
    std::vector<std::string> tables =
        read("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!'", {});
    // A database with no tables at all is not judged foreign here.
    if (tables.empty()) return std::nullopt;
    bool any_of_ours = false;
    // SQLite compares table and column names without regard to ASCII case.
    std::map<std::string, std::string> by_name;
    // Keys are lower-cased names and values are the names as stored. If two tables differ only in
    // case, emplace keeps the first.
    for (const auto& t : tables) by_name.emplace(ascii_lower(t), t);
    for (const auto& ours : schema_table_names()) {
        auto found = by_name.find(ours);
        if (found == by_name.end()) continue;  // a table a start creates
        any_of_ours = true;
        std::set<std::string> has;
        // The query uses the file's own spelling of the table name. Its columns are lower-cased
        // before comparing, so a column "Status" satisfies "status".
        for (const auto& c : read("SELECT name FROM pragma_table_info(?)", {found->second})) has.insert(ascii_lower(c));
        ForeignDatabase foreign{found->second, {}};
        for (const auto& column : *schema_table_columns(ours))
            if (!has.count(column) && !is_migrated(ours, column)) foreign.missing_columns.push_back(column);
        // Returns on the first table with gaps; the tables after it are not checked.
        if (!foreign.missing_columns.empty()) return foreign;
    }
    // Tables exist but none of them is the schema's, so an empty ForeignDatabase is returned,
    // whose text() says so.
    if (!any_of_ours) return ForeignDatabase{};
    return std::nullopt;
}

// Index names in kIndexes order.
std::vector<std::string> schema_index_names() {
    std::vector<std::string> out;
    for (const auto& ix : kIndexes) out.emplace_back(ix.name);
    return out;
}

// Creates the missing tables, adds the migrated columns, creates the indexes, and only then
// commits. The order matters: the indexes on plant_id and line_id need the ALTER statements to
// have run on an older file first.
void Database::create_schema(Connection& conn) const {
    for (const char* sql : kTables) conn.execute(sql);
    // A failing migration other than a duplicate column throws out of here, so the index and
    // commit steps never run.
    for (const Migration& migration : kMigrations) {
        try {
            conn.execute(migration.sql);
        } catch (const OperationalError& e) {
            // The column exists already (a new file, or a later start). Anything else, such as
            // a lock or a read-only file, must stop the start-up instead of running on
            // with a column missing.
            if (std::string(e.what()).find("duplicate column name") == std::string::npos) throw;
        }
    }
    // Names and columns come only from kIndexes, so nothing outside this file enters the SQL text.
    for (const auto& ix : kIndexes)
        conn.execute(std::string("CREATE INDEX IF NOT EXISTS ") + ix.name + " ON " + ix.table + "(" + ix.columns + ")");
    // Reached only after every statement above has succeeded.
    conn.commit();
}

}  // namespace torva::plant
