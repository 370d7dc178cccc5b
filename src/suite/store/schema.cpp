// The schema of the second database: tables, later columns and indexes, created in this
// order at every construction of the data service.
#include <string>

#include "suite/store/data_service.h"

namespace torva::suite {

namespace {

// One step of the schema: a statement, or a column added to a table of an earlier layout.
struct SchemaStep {
    // The statement passed unchanged to the connection; for column steps it is an ALTER TABLE ...
    // ADD COLUMN, which SQLite rejects with a "duplicate column name" error when the table already
    // has that column.
    const char* sql;
    // True sends the step through add_missing_column, so a file that already has the column is not
    // an error. False steps run directly and repeat harmlessly only because each one uses IF NOT
    // EXISTS.
    bool added_column;
};

// Steps run top to bottom, and the order carries rules. Each ALTER must follow the CREATE TABLE of
// its table, and each index must follow the step that makes its column: idx_bom_version needs
// bom_items.version_id, which only the ALTER steps add. A new column needs its own ALTER step with
// added_column true. CREATE TABLE IF NOT EXISTS skips a table that exists, so a column written
// only into the CREATE text would reach new files and never older ones.
constexpr SchemaStep SCHEMA[] = {
    {R"(CREATE TABLE IF NOT EXISTS tasks (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        description TEXT,
        start_date TEXT,
        end_date TEXT,
        progress INTEGER DEFAULT 0,
        priority TEXT DEFAULT 'Medium',
        machine TEXT,
        worker TEXT,
        dependencies TEXT,
        status TEXT DEFAULT 'Pending',
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS materials (
        id TEXT PRIMARY KEY,
        code TEXT UNIQUE NOT NULL,
        name TEXT NOT NULL,
        description TEXT,
        unit TEXT DEFAULT 'pcs',
        unit_cost REAL DEFAULT 0.0,
        lead_time_days INTEGER DEFAULT 0,
        supplier TEXT,
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS bom_items (
        id TEXT PRIMARY KEY,
        product_code TEXT NOT NULL,
        material_id TEXT NOT NULL,
        quantity_required REAL NOT NULL,
        unit TEXT DEFAULT 'pcs',
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        FOREIGN KEY (material_id) REFERENCES materials (id)
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS inventory (
        id TEXT PRIMARY KEY,
        material_id TEXT NOT NULL,
        current_stock REAL DEFAULT 0.0,
        reserved_stock REAL DEFAULT 0.0,
        min_stock_level REAL DEFAULT 0.0,
        max_stock_level REAL DEFAULT 0.0,
        location TEXT,
        last_updated TEXT,
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        FOREIGN KEY (material_id) REFERENCES materials (id)
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS work_orders (
        id TEXT PRIMARY KEY,
        order_number TEXT UNIQUE NOT NULL,
        product_code TEXT NOT NULL,
        quantity INTEGER NOT NULL,
        due_date TEXT,
        priority TEXT DEFAULT 'Medium',
        status TEXT DEFAULT 'Planned',
        machine TEXT,
        worker TEXT,
        start_date TEXT,
        end_date TEXT,
        actual_start_date TEXT,
        actual_end_date TEXT,
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS activity_log (
        id TEXT PRIMARY KEY,
        user_id TEXT,
        action TEXT NOT NULL,
        entity_type TEXT,
        entity_id TEXT,
        details TEXT,
        timestamp TEXT NOT NULL
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS bom_versions (
        id TEXT PRIMARY KEY,
        product_code TEXT NOT NULL,
        version TEXT NOT NULL,
        description TEXT,
        valid_from TEXT,
        valid_to TEXT,
        is_active BOOLEAN DEFAULT 1,
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        UNIQUE(product_code, version)
    ))",
     false},
    {"ALTER TABLE bom_items ADD COLUMN version_id TEXT", true},
    {"ALTER TABLE bom_items ADD COLUMN valid_from TEXT", true},
    {"ALTER TABLE bom_items ADD COLUMN valid_to TEXT", true},
    {R"(CREATE TABLE IF NOT EXISTS inventory_moves (
        id TEXT PRIMARY KEY,
        material_id TEXT NOT NULL,
        sifra TEXT NOT NULL,
        qty REAL NOT NULL,
        move_type TEXT NOT NULL,
        ref_wo TEXT,
        unit_price REAL DEFAULT 0.0,
        fifo_layer_id TEXT,
        timestamp TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (material_id) REFERENCES materials (id),
        FOREIGN KEY (ref_wo) REFERENCES work_orders (id)
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS fifo_layers (
        id TEXT PRIMARY KEY,
        material_id TEXT NOT NULL,
        sifra TEXT NOT NULL,
        qty_remaining REAL NOT NULL,
        unit_price REAL NOT NULL,
        received_date TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (material_id) REFERENCES materials (id)
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS work_centers (
        id TEXT PRIMARY KEY,
        code TEXT UNIQUE NOT NULL,
        name TEXT NOT NULL,
        daily_capacity_h REAL DEFAULT 8.0,
        description TEXT,
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS wo_reservations (
        id TEXT PRIMARY KEY,
        wo_id TEXT NOT NULL,
        material_id TEXT NOT NULL,
        sifra TEXT NOT NULL,
        qty_reserved REAL NOT NULL,
        status TEXT DEFAULT 'Active',
        timestamp TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (wo_id) REFERENCES work_orders (id),
        FOREIGN KEY (material_id) REFERENCES materials (id)
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS price_list (
        id TEXT PRIMARY KEY,
        sifra TEXT NOT NULL,
        naziv TEXT NOT NULL,
        price REAL NOT NULL,
        uom TEXT DEFAULT 'pcs',
        type TEXT DEFAULT 'Material',
        valid_from TEXT NOT NULL,
        valid_to TEXT,
        is_active BOOLEAN DEFAULT 1,
        row_version INTEGER DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    ))",
     false},
    {R"(CREATE TABLE IF NOT EXISTS finished_goods (
        id TEXT PRIMARY KEY,
        wo_id TEXT NOT NULL,
        product_code TEXT NOT NULL,
        qty_produced REAL NOT NULL,
        unit_cost REAL DEFAULT 0.0,
        material_cost REAL DEFAULT 0.0,
        overhead_cost REAL DEFAULT 0.0,
        production_date TEXT NOT NULL,
        created_at TEXT NOT NULL,
        FOREIGN KEY (wo_id) REFERENCES work_orders (id)
    ))",
     false},
    {"ALTER TABLE work_orders ADD COLUMN bom_version_id TEXT", true},
    {"ALTER TABLE work_orders ADD COLUMN qty_finished INTEGER DEFAULT 0", true},
    {"ALTER TABLE work_orders ADD COLUMN qty_reserved_pct REAL DEFAULT 0.0", true},
    {"ALTER TABLE work_orders ADD COLUMN qty_consumed_pct REAL DEFAULT 0.0", true},
    {"ALTER TABLE work_orders ADD COLUMN work_center_id TEXT", true},
    {"ALTER TABLE work_orders ADD COLUMN scrap_qty INTEGER DEFAULT 0", true},
    {"ALTER TABLE materials ADD COLUMN type TEXT DEFAULT 'Material'", true},
    {"CREATE INDEX IF NOT EXISTS idx_tasks_start_date ON tasks(start_date)", false},
    {"CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status)", false},
    {"CREATE INDEX IF NOT EXISTS idx_materials_code ON materials(code)", false},
    {"CREATE INDEX IF NOT EXISTS idx_bom_product ON bom_items(product_code)", false},
    {"CREATE INDEX IF NOT EXISTS idx_bom_version ON bom_items(version_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_inventory_material ON inventory(material_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_work_orders_due_date ON work_orders(due_date)", false},
    {"CREATE INDEX IF NOT EXISTS idx_work_orders_status ON work_orders(status)", false},
    {"CREATE INDEX IF NOT EXISTS idx_activity_timestamp ON activity_log(timestamp)", false},
    {"CREATE INDEX IF NOT EXISTS idx_inventory_moves_material ON inventory_moves(material_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_inventory_moves_type ON inventory_moves(move_type)", false},
    {"CREATE INDEX IF NOT EXISTS idx_inventory_moves_wo ON inventory_moves(ref_wo)", false},
    {"CREATE INDEX IF NOT EXISTS idx_wo_reservations_wo ON wo_reservations(wo_id)", false},
    {"CREATE INDEX IF NOT EXISTS idx_price_list_sifra ON price_list(sifra)", false},
    {"CREATE INDEX IF NOT EXISTS idx_price_list_valid ON price_list(valid_from, valid_to)", false},
    {"CREATE INDEX IF NOT EXISTS idx_fifo_material ON fifo_layers(material_id)", false},
};

}  // namespace

// Runs one ADD COLUMN statement and treats SQLite's duplicate-column error as success. This lets
// the same step run both on files that got the column on an earlier start and on files that never
// did. The error is recognised by its message text, not by an error code.
void add_missing_column(sqlite::Connection& conn, const std::string& sql) {
    try {
        // On a new file, the CREATE TABLE step earlier in SCHEMA has made the table without this
        // column, so this succeeds. On a file where an earlier run already added it, this throws
        // the error caught below.
        conn.execute(sql);
    } catch (const sqlite::OperationalError& e) {
        // The column exists already (a file of the current layout). Any other failure (a lock,
        // a read-only file, an I/O error) leaves the file without the column and passes on.
        if (std::string(e.what()).find("duplicate column name") == std::string::npos) throw;
    }
}

// Applies the SCHEMA steps, in array order, on the caller's connection; no transaction is begun
// here. Each step leaves an already current file as it is, so repeated runs on one file change
// nothing, while a file of an earlier layout gains its missing tables, columns and indexes.
void DataService::create_schema(sqlite::Connection& conn) const {
    // Example: on a file made before bom_versions existed, the bom_versions CREATE makes that
    // table, the three bom_items ALTER steps add version_id, valid_from and valid_to, and
    // idx_bom_version can then be built.
    for (const SchemaStep& step : SCHEMA) {
        // Only column steps need the error check. Tables and indexes carry IF NOT EXISTS, while a
        // bare ALTER run through execute would throw on the second start.
        if (step.added_column)
            add_missing_column(conn, step.sql);
        else
            conn.execute(step.sql);
    }
}

}  // namespace torva::suite
