#pragma once
// Bills of materials: versions of a finished good and their lines (a raw material and its
// quantity per unit of the product), each line priced with its material's price of the day.
//
// Every read-then-write runs in one BEGIN IMMEDIATE transaction, so program copies sharing the
// file never write a line to a version another copy deleted, nor draw one finished-good code
// twice. Failures of the database pass on as exceptions (classify_failure tells them apart);
// refusals that follow from the data come back as results.
#include <optional>
#include <string>
#include <vector>

#include "plant/services/item_lookup.h"
#include "plant/services/import_result.h"
#include "plant/store/database_fwd.h"

namespace torva::plant {

// Field limits of the version and line dialogs.
inline constexpr int BOM_VERSION_MAX_LENGTH = 50;
inline constexpr int BOM_DESCRIPTION_MAX_LENGTH = 200;
inline constexpr int BOM_UNIT_MAX_LENGTH = 20;

// One row of the versions table.
struct BomVersionRow {
    std::string id;
    std::string product_code;
    std::string version;
    std::optional<std::string> description;
    std::optional<std::string> valid_from;
    std::optional<std::string> valid_to;
    bool is_active = true;
};

// One row of the lines table: the line with its material and the material's price of the day.
struct BomLineRow {
    std::string id;
    std::string product_code;
    std::string material_id;
    std::string material_code;
    std::string material_name;
    double quantity_required = 0.0;
    std::optional<std::string> unit;
    std::optional<std::string> version_id;
    double unit_price = 0.0;  // 0 when the material has no price that day

    double cost() const { return quantity_required * unit_price; }
};

// An item offered in a list (finished good or raw material).
struct ItemChoice {
    std::string id;
    std::string code;
    std::string name;
};

// An active version offered to the add-line dialog, with its product's name (empty when no
// item has the product code).
struct BomVersionChoice {
    std::string id;
    std::string product_code;
    std::string version;
    std::string product_name;
};

// A version as its edit reads it: every column, the id of the item whose code is the product
// code (empty when none) and the row version the save must find again.
struct BomVersionRecord : BomVersionRow {
    std::string material_id;
    long long row_version = 0;
};

// A line as its edit reads it, with its material's code and name (its price is not read).
struct BomLineRecord : BomLineRow {
    long long row_version = 0;
};

// What an edit writes: only the fields set here. An inner empty optional writes NULL.
struct BomVersionChanges {
    std::optional<std::string> version;
    std::optional<std::optional<std::string>> description;
    std::optional<std::string> valid_from;
    std::optional<std::optional<std::string>> valid_to;  // NULL: open-ended
};

struct BomLineChanges {
    std::optional<double> quantity_required;
    std::optional<std::string> unit;
};

struct NewBomVersion {
    std::string product_id;  // a finished good's id
    std::string version;
    std::string description;
    std::string valid_from;
    std::optional<std::string> valid_to;  // none: open-ended
};

struct NewBomLine {
    std::string version_id;
    std::string material_id;  // a raw material's id
    double quantity_required = 0.0;
    std::string unit;
};

enum class BomWriteResult {
    Done,
    ProductNotFound,   // the finished good is gone (or is no finished good)
    VersionExists,     // the product already has a version of that text
    VersionNotFound,   // the version is gone
    MaterialNotFound,  // the raw material is gone (or is no raw material)
};

struct CreatedVersion {
    BomWriteResult result = BomWriteResult::Done;
    std::string id;
    std::string product_code;
};

struct AddedLine {
    BomWriteResult result = BomWriteResult::Done;
    std::string id;
    std::string product_code;
    std::string version;
    std::string material_code;
};

struct DeletedRows {
    bool found = false;  // false: the row was already gone, nothing was deleted
    long long lines = 0; // lines deleted with it
};

struct BomExportResult {
    bool written = false;
    long long rows = 0;  // data rows written
};

using BomImportResult = ImportResult;

// Both tables of one load.
struct BomTables {
    std::vector<BomVersionRow> versions;
    std::vector<BomLineRow> lines;
    // The version whose lines these are; none: all lines.
    std::optional<std::string> lines_version_id;
};

struct BomTotals {
    long long versions = 0;
    long long lines = 0;
    long long work_orders_with_version = 0;
};

class BomService {
public:
    explicit BomService(Database& db) : db_(db) {}

    // ------------------------------------------------------------ tables
    // Every version, by product code, then version text.
    std::vector<BomVersionRow> versions() const;
    // The lines whose material exists, with their prices of the day, in one statement: of one
    // version by material code, or (none) all of them by product code, then material code.
    std::vector<BomLineRow> lines(const std::optional<std::string>& version_id = std::nullopt) const;
    // Both tables on one connection: the versions, then the lines of `selected_version_id`
    // while that version still exists, else all lines.
    BomTables tables(const std::optional<std::string>& selected_version_id) const;
    long long line_count(const std::string& version_id) const;
    BomTotals totals() const;

    // ------------------------------------------------------------ lists of the dialogs
    // Finished goods (type "FG") by code.
    std::vector<ItemChoice> finished_goods() const;
    // Raw materials (type "Material") by code.
    std::vector<ItemChoice> raw_materials() const;
    // Active versions by product code, then version text.
    std::vector<BomVersionChoice> active_versions() const;

    // ------------------------------------------------------------ finished goods
    // The finished good with that id; none when no finished good has it.
    std::optional<ItemChoice> finished_good(const std::string& id) const;
    // The finished good a typed text names (item_lookup.h: a code before " - " decides, an
    // unknown "code - name" stays one new name); an ambiguous name answers the codes sharing it.
    ItemLookup find_finished_good(const std::string& text) const;
    // A new finished good named `name` ("pcs"): its "FG" code is drawn and the item inserted
    // in one BEGIN IMMEDIATE transaction, so two program copies never share a code.
    ItemChoice create_finished_good(const std::string& name) const;

    // ------------------------------------------------------------ writes
    CreatedVersion create_version(const NewBomVersion& version) const;
    AddedLine add_line(const NewBomLine& line) const;

    // For an edit: none when the row is gone.
    std::optional<BomVersionRecord> version_for_edit(const std::string& id) const;
    std::optional<BomLineRecord> line_for_edit(const std::string& id) const;

    // Writes the changes under the row version the edit read (raising it by one), or answers
    // VersionExists when a sibling version already has the new text. Throws
    // OptimisticLockError when the row changed or went meanwhile.
    BomWriteResult update_version(const std::string& id, const BomVersionChanges& changes,
                                  long long expected_row_version) const;
    void update_line(const std::string& id, const BomLineChanges& changes, long long expected_row_version) const;

    // A version with all its lines, at once; a work order that uses the version makes the
    // database refuse it (IntegrityError) and nothing is deleted.
    DeletedRows delete_version(const std::string& id) const;
    DeletedRows delete_line(const std::string& id) const;

    // ------------------------------------------------------------ workbooks
    BomExportResult export_versions(const std::string& file_path) const;
    BomExportResult export_lines(const std::string& file_path) const;
    // Replaces every version and line by the workbook's.
    BomImportResult import_workbook(const std::string& file_path) const;

private:
    Database& db_;
};

}  // namespace torva::plant
