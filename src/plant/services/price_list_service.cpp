/*
 * Reads and writes the price list and the items it prices. read_listed fills a PriceListRow
 * straight from the statement, and record_of extends it with the edit fields, so both depend on
 * the column order of kPriceSelect and kListSelect. Item and price inserts run in immediate
 * transactions, so generated codes and existence checks are read under the write lock. Edits go
 * through the database's versioned update with the row version that load_for_edit returns. Excel
 * export and import are handed to the ExcelService this service owns.
 */
#include "plant/services/price_list_service.h"

#include "common/time_text.h"
#include "plant/services/detail/item_lookup.h"
#include "plant/services/excel_service.h"
#include "plant/services/quantity.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/item_code_generator.h"

namespace torva::plant {

namespace {

// The price columns and the item's code and name, in the order record_of reads them.
constexpr const char* kPriceSelect =
    "SELECT p.id, m.code, m.name, p.unit_price, p.uom, p.valid_from, p.valid_to, p.is_active, "
    "p.material_id, p.sifra, p.row_version, p.created_at, p.updated_at "
    "FROM price_list p JOIN materials m ON p.material_id = m.id ";

// What the list shows of each row (the first eight columns of kPriceSelect).
constexpr const char* kListSelect =
    "SELECT p.id, m.code, m.name, p.unit_price, p.uom, p.valid_from, p.valid_to, p.is_active "
    "FROM price_list p JOIN materials m ON p.material_id = m.id ORDER BY m.code ASC, p.valid_from DESC";

// A NULL column gives nullopt rather than empty text, so an absent validity date stays distinct
// from an empty one.
std::optional<std::string> opt_text(const sqlite::RowView& r, int i) {
    if (r.is_null(i)) return std::nullopt;
    return std::string(r.text(i));
}

// The listed fields of a row of kPriceSelect or kListSelect, read in place.
void read_listed(const sqlite::RowView& r, PriceListRow& out) {
    out.id = r.text(0);
    out.code = r.text(1);
    out.name = r.text(2);
    out.unit_price = r.real(3);
    out.uom = r.text(4);
    out.valid_from = opt_text(r, 5);
    out.valid_to = opt_text(r, 6);
    out.is_active = r.integer(7) != 0;
}

// Fills the listed fields first, then columns 8 to 12, which only kPriceSelect has, so it is used
// on kPriceSelect rows only.
PriceRecord record_of(const sqlite::RowView& r) {
    PriceRecord out;
    read_listed(r, out);
    out.material_id = r.text(8);
    out.sifra = r.text(9);
    out.row_version = r.integer(10);
    out.created_at = r.text(11);
    out.updated_at = r.text(12);
    return out;
}

// Ends with a space so that a WHERE clause can be appended directly.
constexpr const char* kItemSelect = "SELECT id, code, name, type FROM materials ";

// Columns follow kItemSelect: id, code, name, type.
PriceItem item_of(const Row& r) { return {r[0].as_text(), r[1].as_text(), r[2].as_text(), r[3].as_text()}; }

std::optional<PriceItem> first_item(const std::vector<Row>& rows) {
    if (rows.empty()) return std::nullopt;
    return item_of(rows.front());
}

// Finished goods take their code from the FG series; every other type takes it from the material
// series.
std::string next_code_of(const ItemCodeGenerator& codes, const std::string& type) {
    return type == MATERIAL_TYPE_FG ? codes.generate_fg_code() : codes.generate_material_code();
}

// Both timestamps get the same stamp and the row starts at the initial row version; each caller
// chooses the stamp's format.
void insert_item(Connection& c, const std::string& id, const std::string& code, const std::string& name,
                 const std::string& unit, const std::string& type, const std::string& stamp) {
    c.execute("INSERT INTO materials (id, code, name, unit, type, row_version, created_at, updated_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {id, code, name, unit, type, INITIAL_ROW_VERSION, stamp, stamp});
}

}  // namespace

PriceListService::PriceListService(Database& db) : db_(db), excel_(std::make_unique<ExcelService>(db)) {}
PriceListService::~PriceListService() = default;

std::vector<PriceListRow> PriceListService::list_prices() const {
    return db_.transaction([](Connection& c) {
        std::vector<PriceListRow> out;
        // emplace_back hands read_listed a fresh row to fill in place, so no row is copied into
        // the result.
        c.each_row(kListSelect, {}, [&](const sqlite::RowView& r) { read_listed(r, out.emplace_back()); });
        return out;
    });
}

std::vector<PriceItem> PriceListService::items_of_type(const std::string& type) const {
    std::vector<PriceItem> out;
    // Items of one type, ordered by code; an unknown type gives an empty list.
    for (const Row& r : db_.execute_query(std::string(kItemSelect) + "WHERE type = ? ORDER BY code", {type}))
        out.push_back(item_of(r));
    return out;
}

std::optional<PriceItem> PriceListService::item_by_id(const std::string& id) const {
    return first_item(db_.execute_query(std::string(kItemSelect) + "WHERE id = ?", {id}));
}

ItemLookup PriceListService::find_item(const std::string& text, const std::string& type) const {
    return db_.transaction([&](Connection& c) { return detail::look_up_item(c, text, type, EntryName::Split); });
}

std::string PriceListService::next_code(const std::string& type) const {
    // create_item does not take this value. It generates its code again on its own connection
    // under the write lock, so the two can differ if another item is created in between.
    return next_code_of(ItemCodeGenerator(db_), type);
}

PriceItem PriceListService::create_item(const std::string& name, const std::string& type) {
    return db_.immediate_transaction([&](Connection& c) {
        // The generator runs on the transaction's connection, so it sees every item already
        // committed before the write lock was taken.
        PriceItem item{new_uuid(), next_code_of(ItemCodeGenerator(c), type), name, type};
        insert_item(c, item.id, item.code, item.name, DEFAULT_UNIT, item.type, get_current_datetime_iso());
        return item;
    });
}

CreatedMaterial PriceListService::create_material(const MaterialDraft& draft) {
    return db_.immediate_transaction([&](Connection& c) {
        CreatedMaterial out;
        // An empty draft code asks for a generated one; a code that is given is used as it stands.
        out.code = draft.code.empty() ? next_code_of(ItemCodeGenerator(c), draft.type) : draft.code;
        // An existing code writes nothing and returns the code with created false and no id, so
        // repeating a draft never inserts it twice.
        if (c.query_one("SELECT 1 FROM materials WHERE code = ?", {out.code})) return out;
        out.id = new_uuid();
        // Stamped with the UTC time, whereas create_item stamps with get_current_datetime_iso.
        insert_item(c, out.id, out.code, draft.name, draft.unit, draft.type, get_current_datetime_utc_iso());
        out.created = true;
        return out;
    });
}

std::optional<PriceItem> PriceListService::add_price(const NewPrice& price) {
    return db_.immediate_transaction([&](Connection& c) -> std::optional<PriceItem> {
        auto item = c.query_one(std::string(kItemSelect) + "WHERE id = ?", {price.material_id});
        // An unknown material id inserts nothing and returns nullopt.
        if (!item) return std::nullopt;
        const std::string now = get_current_datetime_iso();
        // The price row copies the item's code into sifra, stores the unit price rounded to
        // PRICE_DECIMALS, and starts active.
        c.execute("INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, is_active, "
                  "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {new_uuid(), price.material_id, (*item)[1], stored_at(price.unit_price, PRICE_DECIMALS), price.uom,
                   price.valid_from,
                   Value(price.valid_to), IS_ACTIVE_TRUE, INITIAL_ROW_VERSION, now, now});
        return item_of(*item);
    });
}

std::optional<PriceRecord> PriceListService::load_for_edit(const std::string& price_id) const {
    // The row version is taken from get_record_with_version rather than from the select. A missing
    // version reads as 0.
    auto record = db_.get_record_with_version("price_list", price_id);
    if (!record) return std::nullopt;
    std::optional<PriceRecord> row = db_.transaction([&](Connection& c) {
        std::optional<PriceRecord> out;
        c.each_row(std::string(kPriceSelect) + "WHERE p.id = ?", {price_id},
                   [&](const sqlite::RowView& r) { out = record_of(r); });
        return out;
    });
    // kPriceSelect joins materials, so a price whose material is gone yields nullopt even though
    // its record exists.
    if (!row) return std::nullopt;
    auto version = record->find("row_version");
    row->row_version = version == record->end() ? 0 : version->second.as_int();
    return row;
}

void PriceListService::update_price(const std::string& price_id, const PriceChanges& changes,
                                    long long expected_row_version) {
    // Only the fields that were set become column updates, and the price is rounded the same way
    // add_price rounds it.
    ColumnUpdates updates;
    if (changes.unit_price) updates.emplace_back("unit_price", stored_at(*changes.unit_price, PRICE_DECIMALS));
    if (changes.uom) updates.emplace_back("uom", *changes.uom);
    if (changes.valid_from) updates.emplace_back("valid_from", *changes.valid_from);
    if (changes.valid_to) updates.emplace_back("valid_to", Value(*changes.valid_to));
    db_.update_record("price_list", price_id, updates, expected_row_version);
}

bool PriceListService::delete_price(const std::string& price_id) {
    // True only when a row was deleted; an unknown id gives false.
    return db_.transaction(
        [&](Connection& c) { return c.execute("DELETE FROM price_list WHERE id = ?", {price_id}) > 0; });
}

bool PriceListService::export_price_list(const std::string& file_path) { return excel_->export_price_list(file_path); }

PriceImportResult PriceListService::import_price_list(const std::string& file_path) {
    // The counts are read right after this import call, so they describe this import.
    const bool imported = excel_->import_price_list(file_path, db_);
    return import_result(imported, excel_->last_import_counts());
}

}  // namespace torva::plant
