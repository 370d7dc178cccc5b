/*
 * Implements the bill-of-materials service: loading versions and priced lines, listing items for
 * the dialogs, creating finished goods, versions and lines, editing them under row versions,
 * deleting them, and passing workbooks to ExcelService. The detail functions hold the statement
 * text and the row reading, and BomService runs them on one connection inside db_.transaction so
 * that versions and lines come from the same snapshot. Each line's price comes from price_day_cte
 * and price_of_day_sql, with the day computed once before the transaction and bound as the first
 * parameter. Checked writes run in immediate_transaction and return a BomWriteResult refusal
 * instead of writing. Logging happens only after the transaction has returned.
 */
#include "plant/services/bom_service.h"

#include "common/logger.h"
#include "common/time_text.h"
#include "plant/services/detail/bom_sql.h"
#include "plant/services/detail/item_lookup.h"
#include "plant/services/detail/pricing_sql.h"
#include "plant/services/excel_service.h"
#include "plant/services/pricing.h"
#include "plant/services/quantity.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/item_code_generator.h"
#include "plant/store/multiuser_utils.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("services.bom"); }

// Expects the columns id, code and name in that order; items_of_type and finished_good both select
// them that way.
ItemChoice item_of(const Row& r) { return {r[0].as_text(), r[1].as_text(), r[2].as_text()}; }

// Returns every item of one material type, ordered by code; the vector is empty when no item has
// that type.
std::vector<ItemChoice> items_of_type(const Database& db, const char* type) {
    std::vector<ItemChoice> out;
    for (const Row& r : db.execute_query("SELECT id, code, name FROM materials WHERE type = ? ORDER BY code", {type}))
        out.push_back(item_of(r));
    return out;
}

// An empty optional becomes a NULL Value, so description and valid_to are stored as NULL rather
// than as an empty string.
Value optional_value(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

// A column read in place: none for NULL, else its text.
std::optional<std::string> opt_text(const sqlite::RowView& r, int i) {
    if (r.is_null(i)) return std::nullopt;
    return std::string(r.text(i));
}

}  // namespace

// ---------------------------------------------------------------- statements

namespace detail {

// The column order here fixes the indexes 0 to 6 that read_bom_versions reads.
std::string bom_versions_sql() {
    return "SELECT id, product_code, version, description, valid_from, valid_to, is_active "
           "FROM bom_versions ORDER BY product_code, version";
}

std::vector<BomVersionRow> read_bom_versions(Connection& c) {
    std::vector<BomVersionRow> out;
    c.each_row(bom_versions_sql(), {}, [&](const sqlite::RowView& r) {
        // Columns 3 to 5 become none when NULL. is_active reads NULL as false and any nonzero
        // integer as true, so a NULL column overrides the struct's default of true.
        out.push_back({std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)), opt_text(r, 3),
                       opt_text(r, 4), opt_text(r, 5), !r.is_null(6) && r.integer(6) != 0});
    });
    return out;
}

// The JOIN drops lines whose material row no longer exists. COALESCE gives a price of 0.0 when the
// material has no price that day. bi.rowid is the last sort key, so lines with the same material
// keep their rowid order.
std::string bom_lines_sql(bool one_version) {
    return price_day_cte() +
           " SELECT bi.id, bi.product_code, bi.material_id, m.code, m.name, bi.quantity_required, bi.unit, "
           "bi.version_id, COALESCE(" + price_of_day_sql("m.id") + ", 0.0) "
           "FROM bom_items bi JOIN materials m ON m.id = bi.material_id " +
           (one_version ? "WHERE bi.version_id = ? ORDER BY m.code, bi.rowid"
                        : "ORDER BY bi.product_code, m.code, bi.rowid");
}

std::vector<BomLineRow> read_bom_lines(Connection& c, const std::optional<std::string>& version_id,
                                       const std::string& day) {
    // The day is bound first and the version id second, because the price CTE's text comes before
    // the WHERE placeholder.
    Params params{day};
    if (version_id) params.emplace_back(*version_id);
    std::vector<BomLineRow> out;
    c.each_row(bom_lines_sql(version_id.has_value()), params, [&](const sqlite::RowView& r) {
        // Columns 0 to 4 are read as text without a NULL check. Quantity and price are read as
        // reals, and unit and version_id are read as optional text.
        out.push_back({std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)), std::string(r.text(3)),
                       std::string(r.text(4)), r.real(5), opt_text(r, 6), opt_text(r, 7), r.real(8)});
    });
    return out;
}

}  // namespace detail

// ---------------------------------------------------------------- tables

std::vector<BomVersionRow> BomService::versions() const {
    return db_.transaction([](Connection& c) { return detail::read_bom_versions(c); });
}

std::vector<BomLineRow> BomService::lines(const std::optional<std::string>& version_id) const {
    // Computed once, so every line in the result is priced on the same day, even if the query runs
    // across midnight.
    const std::string day = price_day_today();
    return db_.transaction([&](Connection& c) { return detail::read_bom_lines(c, version_id, day); });
}

BomTables BomService::tables(const std::optional<std::string>& selected_version_id) const {
    const std::string day = price_day_today();
    // Both reads share one transaction, so the lines match the versions list that was just read.
    return db_.transaction([&](Connection& c) {
        BomTables t;
        t.versions = detail::read_bom_versions(c);
        // The selected id is kept only if it is still among the versions just read. For example,
        // if another copy deleted version "v7", lines_version_id stays none and all lines are
        // loaded instead of an empty list.
        if (selected_version_id)
            for (const BomVersionRow& v : t.versions)
                if (v.id == *selected_version_id) t.lines_version_id = v.id;
        t.lines = detail::read_bom_lines(c, t.lines_version_id, day);
        return t;
    });
}

long long BomService::line_count(const std::string& version_id) const {
    // COUNT(*) always yields one row, so at(0) cannot fail; a version with no lines gives 0.
    return db_.execute_query("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {version_id}).at(0)[0].as_int();
}

BomTotals BomService::totals() const {
    // Three subqueries fill a single row. Work orders are counted only when bom_version_id is
    // neither NULL nor an empty string.
    const Row r = db_.execute_query(
                         "SELECT (SELECT COUNT(*) FROM bom_versions), (SELECT COUNT(*) FROM bom_items), "
                         "(SELECT COUNT(*) FROM work_orders WHERE bom_version_id IS NOT NULL AND bom_version_id <> '')")
                      .at(0);
    return {r[0].as_int(), r[1].as_int(), r[2].as_int()};
}

// ---------------------------------------------------------------- lists

std::vector<ItemChoice> BomService::finished_goods() const { return items_of_type(db_, MATERIAL_TYPE_FG); }

std::vector<ItemChoice> BomService::raw_materials() const { return items_of_type(db_, MATERIAL_TYPE_MATERIAL); }

std::vector<BomVersionChoice> BomService::active_versions() const {
    std::vector<BomVersionChoice> out;
    // The product name is looked up by code among materials of any type, and becomes '' when no
    // material has that code.
    for (const Row& r : db_.execute_query(
             "SELECT v.id, v.product_code, v.version, "
             "COALESCE((SELECT m.name FROM materials m WHERE m.code = v.product_code), '') "
             "FROM bom_versions v WHERE v.is_active = 1 ORDER BY v.product_code, v.version"))
        out.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()});
    return out;
}

// ---------------------------------------------------------------- finished goods

std::optional<ItemChoice> BomService::finished_good(const std::string& id) const {
    // The type filter means a raw material's id gives none, just like an unknown id.
    const auto rows =
        db_.execute_query("SELECT id, code, name FROM materials WHERE id = ? AND type = ?", {id, MATERIAL_TYPE_FG});
    if (rows.empty()) return std::nullopt;
    return item_of(rows.front());
}

ItemLookup BomService::find_finished_good(const std::string& text) const {
    // The lookup runs on one connection, restricted to finished goods, with the whole entry passed
    // as EntryName::Whole.
    return db_.transaction(
        [&](Connection& c) { return detail::look_up_item(c, text, MATERIAL_TYPE_FG, EntryName::Whole); });
}

ItemChoice BomService::create_finished_good(const std::string& name) const {
    ItemChoice item = db_.immediate_transaction([&](Connection& c) {
        // The code generator reads through the same connection c inside the immediate transaction,
        // so drawing the code and inserting the row commit together.
        ItemChoice made{new_uuid(), ItemCodeGenerator(c).generate_fg_code(), name};
        const std::string now = get_current_datetime_iso();
        // New items get DEFAULT_UNIT and INITIAL_ROW_VERSION, and created_at and updated_at share
        // one timestamp.
        c.execute("INSERT INTO materials (id, code, name, unit, type, row_version, created_at, updated_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {made.id, made.code, made.name, DEFAULT_UNIT, MATERIAL_TYPE_FG, INITIAL_ROW_VERSION, now, now});
        return made;
    });
    logger().info("Created finished good " + item.code + " - " + item.name);
    return item;
}

// ---------------------------------------------------------------- writes

CreatedVersion BomService::create_version(const NewBomVersion& v) const {
    // The checks run in order: the product must be a finished good, then the version text must be
    // free for its code, and only then is the row inserted. On a refusal, id stays empty and
    // nothing is written. For example, passing a raw material's id gives ProductNotFound.
    CreatedVersion out = db_.immediate_transaction([&](Connection& c) {
        CreatedVersion made;
        auto product = c.query_one("SELECT code FROM materials WHERE id = ? AND type = ?", {v.product_id, MATERIAL_TYPE_FG});
        if (!product) {
            made.result = BomWriteResult::ProductNotFound;
            return made;
        }
        made.product_code = (*product)[0].as_text();
        // Uniqueness is checked per product code, so two products may each have a version "1".
        if (c.query_one("SELECT 1 FROM bom_versions WHERE product_code = ? AND version = ?",
                        {made.product_code, v.version})) {
            made.result = BomWriteResult::VersionExists;
            return made;
        }
        made.id = new_uuid();
        const std::string now = get_current_datetime_iso();
        // New versions always start active. A valid_to of none is written as NULL, which means
        // open-ended.
        c.execute("INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, is_active, "
                  "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {made.id, made.product_code, v.version, v.description, v.valid_from, optional_value(v.valid_to),
                   IS_ACTIVE_TRUE, INITIAL_ROW_VERSION, now, now});
        return made;
    });
    if (out.result == BomWriteResult::Done)
        logger().info("Created BOM version " + out.product_code + " v" + v.version);
    return out;
}

AddedLine BomService::add_line(const NewBomLine& l) const {
    // The version is checked before the material, so if both are missing the answer is
    // VersionNotFound. The line's product_code is copied from its version, not taken from the
    // caller.
    AddedLine out = db_.immediate_transaction([&](Connection& c) {
        AddedLine made;
        auto version = c.query_one("SELECT product_code, version FROM bom_versions WHERE id = ?", {l.version_id});
        if (!version) {
            made.result = BomWriteResult::VersionNotFound;
            return made;
        }
        auto material =
            c.query_one("SELECT code FROM materials WHERE id = ? AND type = ?", {l.material_id, MATERIAL_TYPE_MATERIAL});
        if (!material) {
            made.result = BomWriteResult::MaterialNotFound;
            return made;
        }
        made.product_code = (*version)[0].as_text();
        made.version = (*version)[1].as_text();
        made.material_code = (*material)[0].as_text();
        made.id = new_uuid();
        const std::string now = get_current_datetime_iso();
        // The quantity passes through stored_at with QUANTITY_DECIMALS, the same step update_line
        // uses, so both paths store it the same way.
        c.execute("INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, "
                  "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {made.id, made.product_code, l.material_id, stored_at(l.quantity_required, QUANTITY_DECIMALS), l.unit,
                   l.version_id, INITIAL_ROW_VERSION, now, now});
        return made;
    });
    if (out.result == BomWriteResult::Done)
        logger().info("Added BOM line " + out.material_code + " to " + out.product_code + " v" + out.version);
    return out;
}

std::optional<BomVersionRecord> BomService::version_for_edit(const std::string& id) const {
    // material_id is resolved by matching the product code and becomes '' when no item has it.
    // COALESCE makes a NULL row_version read as 0, which the later save then expects.
    const auto rows = db_.execute_query(
        "SELECT v.id, v.product_code, v.version, v.description, v.valid_from, v.valid_to, v.is_active, "
        "COALESCE((SELECT m.id FROM materials m WHERE m.code = v.product_code), ''), COALESCE(v.row_version, 0) "
        "FROM bom_versions v WHERE v.id = ?",
        {id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    BomVersionRecord out;
    // Assigning through the base reference fills the inherited columns; the extra fields are set
    // after it.
    static_cast<BomVersionRow&>(out) = {r[0].as_text(),     r[1].as_text(),     r[2].as_text(),
                                        r[3].as_opt_text(), r[4].as_opt_text(), r[5].as_opt_text(),
                                        !r[6].is_null() && r[6].as_int() != 0};
    out.material_id = r[7].as_text();
    out.row_version = r[8].as_int();
    return out;
}

std::optional<BomLineRecord> BomService::line_for_edit(const std::string& id) const {
    const auto rows = db_.execute_query(
        "SELECT bi.id, bi.product_code, bi.material_id, m.code, m.name, bi.quantity_required, bi.unit, "
        "bi.version_id, COALESCE(bi.row_version, 0) "
        "FROM bom_items bi JOIN materials m ON m.id = bi.material_id WHERE bi.id = ?",
        {id});
    if (rows.empty()) return std::nullopt;
    const Row& r = rows.front();
    BomLineRecord out;
    // unit_price is not read here and stays 0.0, so cost() of this record is 0.
    static_cast<BomLineRow&>(out) = {r[0].as_text(),   r[1].as_text(),     r[2].as_text(),     r[3].as_text(),
                                     r[4].as_text(),   r[5].as_double(),   r[6].as_opt_text(), r[7].as_opt_text()};
    out.row_version = r[8].as_int();
    return out;
}

BomWriteResult BomService::update_version(const std::string& id, const BomVersionChanges& changes,
                                          long long expected_row_version) const {
    // The update list is built once, outside the retried body, so every attempt writes the same
    // columns.
    ColumnUpdates updates;
    if (changes.version) updates.emplace_back("version", *changes.version);
    if (changes.description) updates.emplace_back("description", optional_value(*changes.description));
    if (changes.valid_from) updates.emplace_back("valid_from", *changes.valid_from);
    if (changes.valid_to) updates.emplace_back("valid_to", optional_value(*changes.valid_to));
    const BomWriteResult result = execute_with_retry(db_, [&](Connection& c) {
        c.begin_immediate();
        // Joins the edited row to its own product code and looks for another row with the new
        // text. Keeping the same text on the same row is therefore not a conflict. An unknown id
        // matches nothing here, which leaves the decision to the optimistic-lock update.
        if (changes.version &&
            c.query_one("SELECT 1 FROM bom_versions o JOIN bom_versions v ON v.id = ? "
                        "WHERE o.product_code = v.product_code AND o.version = ? AND o.id <> v.id",
                        {id, *changes.version}))
            return BomWriteResult::VersionExists;
        update_with_optimistic_lock(c, "bom_versions", id, updates, expected_row_version);
        return BomWriteResult::Done;
    });
    if (result == BomWriteResult::Done) logger().info("Updated BOM version " + id);
    return result;
}

void BomService::update_line(const std::string& id, const BomLineChanges& changes, long long expected_row_version) const {
    ColumnUpdates updates;
    if (changes.quantity_required)
        updates.emplace_back("quantity_required", stored_at(*changes.quantity_required, QUANTITY_DECIMALS));
    if (changes.unit) updates.emplace_back("unit", *changes.unit);
    // Any failure of update_record propagates as an exception before the log line runs, so only a
    // successful update is logged.
    db_.update_record("bom_items", id, updates, expected_row_version);
    logger().info("Updated BOM line " + id);
}

DeletedRows BomService::delete_version(const std::string& id) const {
    DeletedRows out = db_.immediate_transaction([&](Connection& c) {
        DeletedRows d;
        // A missing version returns found false with 0 lines.
        if (!c.query_one("SELECT 1 FROM bom_versions WHERE id = ?", {id})) return d;
        d.found = true;
        // The lines are deleted before their version, within the same transaction. If the database
        // refuses the version's delete, the line deletes are undone with it.
        d.lines = c.execute("DELETE FROM bom_items WHERE version_id = ?", {id});
        c.execute("DELETE FROM bom_versions WHERE id = ?", {id});
        return d;
    });
    if (out.found) logger().info("Deleted BOM version " + id + " with " + std::to_string(out.lines) + " lines");
    return out;
}

DeletedRows BomService::delete_line(const std::string& id) const {
    DeletedRows out;
    // found is true only when execute reports at least one row deleted.
    out.found = db_.immediate_transaction(
                    [&](Connection& c) { return c.execute("DELETE FROM bom_items WHERE id = ?", {id}); }) > 0;
    if (out.found) logger().info("Deleted BOM line " + id);
    return out;
}

// ---------------------------------------------------------------- workbooks

BomExportResult BomService::export_versions(const std::string& file_path) const {
    ExcelService excel(db_);
    const bool written = excel.export_bom_versions(file_path);
    // last_export_rows is read only after a successful write; a failed export reports 0 rows.
    return {written, written ? excel.last_export_rows() : 0};
}

BomExportResult BomService::export_lines(const std::string& file_path) const {
    ExcelService excel(db_);
    const bool written = excel.export_bom_items(file_path);
    return {written, written ? excel.last_export_rows() : 0};
}

BomImportResult BomService::import_workbook(const std::string& file_path) const {
    ExcelService excel(db_);
    const bool imported = excel.import_bom(file_path, db_);
    // The import's success flag and its counts are combined by import_result.
    return import_result(imported, excel.last_import_counts());
}

}  // namespace torva::plant
