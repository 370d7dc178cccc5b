// The five workbook importers of ExcelService: the price-list merge and the four replacing
// imports (BOM, work orders, material stock, finished-goods stock).
//
// Every import reads and checks the sheet first, then opens one write transaction (BEGIN
// IMMEDIATE) and runs each row inside a savepoint. A row's own failure (a bad value, a
// constraint the row breaks) is rolled back to the savepoint and recorded; any other failure
// (I/O, a full disk, SQLite ending the transaction) aborts the import and rolls everything back.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plant/store/constants.h"
#include "plant/services/excel_service.h"
#include "common/text_case.h"
#include "common/number_format.h"
#include "plant/store/item_code_generator.h"
#include "common/logger.h"
#include "xlsx/workbook.h"

namespace torva::plant {

using namespace xlsx;

namespace {

Logger& logger() { return get_logger("core.excel_service"); }

constexpr const char* kRowSavepoint = "import_row";
constexpr std::size_t kLoggedErrors = 10;
// How many order numbers a work-order row draws before it gives up.
constexpr int kOrderNumberDraws = 10;
constexpr const char* kImportReference = "Import iz Excel";

// A row whose data cannot be imported; its text is recorded as the row's error.
class RowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- cells

std::string q(std::string_view s) { return "'" + std::string(s) + "'"; }

// A cell that holds nothing but blanks counts as absent, like an empty one.
bool blank(const Cell& c) { return c.is_empty() || (c.is_text() && c.as_trimmed_text().empty()); }

// A text the row stores; one longer than a cell holds would make every later export of its
// table fail, so it fails the row instead.
std::string text(const Cell& c) {
    std::string t = c.as_trimmed_text();
    if (std::size_t n = text_chars(t); n > kMaxCellTextChars)
        throw RowError("Tekst od " + std::to_string(n) + " znakova je duži od " + std::to_string(kMaxCellTextChars) +
                       " znakova, koliko staje u ćeliju: " + q(first_chars(t, 20) + "..."));
    return t;
}

// The trimmed text of the first of these columns whose cell is not empty.
std::string first_text(const Sheet& sheet, const SheetRow& row, std::initializer_list<std::string_view> headers) {
    for (auto h : headers) {
        std::string t = text(sheet.cell(row, h));
        if (!t.empty()) return t;
    }
    return {};
}

// The first of these columns that the sheet has, or none.
std::optional<std::string> first_column(const Sheet& sheet, std::initializer_list<std::string_view> headers) {
    for (auto h : headers)
        if (sheet.has_column(h)) return std::string(h);
    return std::nullopt;
}

// A finite number, or none for an absent cell; anything else fails the row.
std::optional<double> optional_number(const Cell& c, std::string_view column) {
    if (blank(c)) return std::nullopt;
    auto v = c.as_number();
    if (!v || !std::isfinite(*v))
        throw RowError("Neispravan broj u koloni " + q(column) + ": " + q(c.as_trimmed_text()));
    return v;
}

// A quantity: an empty cell fails the row too.
double required_number(const Cell& c, std::string_view column) {
    auto v = optional_number(c, column);
    if (!v) throw RowError("Prazna količina u koloni " + q(column));
    return *v;
}

double number_or_zero(const Cell& c, std::string_view column) { return optional_number(c, column).value_or(0.0); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Exactly "YYYY-MM-DD" naming a day of the calendar.
bool valid_iso_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    auto digits = [&](std::size_t from, std::size_t n, int& out) {
        out = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// A day "YYYY-MM-DD", or "" for an absent cell: a date cell gives its day; a text is cut to
// its first ten characters (a date with a time of day) and must then be a real day.
std::string optional_date(const Cell& c, std::string_view column) {
    if (blank(c)) return {};
    if (c.is_date()) {
        double serial = c.raw_number();
        // Below 1 the cell holds a time of day alone; past 9999-12-31 there is no such day.
        if (serial >= 1.0 && serial < 2958466.0) return c.as_date_text();
    } else {
        std::string day = c.as_date_text();
        if (valid_iso_date(day)) return day;
    }
    throw RowError("Neispravan datum u koloni " + q(column) + ": " + q(c.as_trimmed_text()) +
                   " (očekuje se YYYY-MM-DD)");
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// ---------------------------------------------------------------- the frame

// A database failure that is the row's own: a constraint of the row or a value SQLite refuses,
// while the transaction is still open. Everything else is the import's failure.
bool row_fault(const DatabaseError& e, const Connection& conn) {
    if (!conn.in_transaction()) return false;
    switch (e.sqlite_code() & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
        case SQLITE_RANGE: return true;
        default: return false;
    }
}

// One import's open transaction and the row errors recorded so far.
class ImportRun {
public:
    explicit ImportRun(Connection& c) : conn(c) {}

    // Runs fn (true: the row counts as imported, false: skipped) inside a savepoint. A row
    // failure is rolled back to the savepoint and recorded under `label` ("Red 5"); other
    // failures pass on and end the import. True when the row was imported and kept.
    template <class F>
    bool row(const std::string& label, F&& fn) {
        conn.savepoint(kRowSavepoint);
        try {
            bool imported = fn();
            conn.release_savepoint(kRowSavepoint);
            if (imported) ++imported_rows;
            return imported;
        } catch (const RowError& e) {
            undo(label, e);
        } catch (const DatabaseError& e) {
            if (!row_fault(e, conn)) throw;
            undo(label, e);
        }
        return false;
    }

    void record(std::string error) { errors.push_back(std::move(error)); }

    Connection& conn;
    std::vector<std::string> errors;
    long long imported_rows = 0;  // rows kept

private:
    void undo(const std::string& label, const std::exception& e) {
        conn.rollback_to_savepoint(kRowSavepoint);
        conn.release_savepoint(kRowSavepoint);
        record(label + ": " + e.what());
    }
};

std::string row_label(const SheetRow& r) { return "Red " + std::to_string(r.number); }

struct ImportOutcome {
    bool imported = false;  // at least one row (or BOM version) was imported
    std::string summary;    // the info line logged at the end
};

// Reads the sheet, checks its columns (`missing_of` names the required ones the sheet lacks),
// then runs `body` in one immediate transaction: committed when it imported something, rolled
// back completely otherwise. Logs the row errors and the summary; answers without throwing.
template <class MissingOf, class Body>
bool run_import(const Database& db, ImportCounts& counts, const std::string& file_path, std::string_view what,
                const std::vector<std::string>& required, MissingOf&& missing_of, Body&& body) {
    counts = {};
    try {
        Sheet sheet = read_first_sheet(file_path);
        std::vector<std::string> missing = missing_of(sheet);
        if (!missing.empty()) {
            logger().error("Excel file missing required columns: " + join(missing) + ". Required: " + join(required));
            return false;
        }
        Connection conn = db.get_connection();
        // One long transaction with a savepoint per row: the row journals stay in memory and the
        // changed pages in the cache instead of spilling to disk mid-run.
        conn.execute(std::string("PRAGMA temp_store=") + TEMP_STORE);
        conn.execute("PRAGMA cache_size=" + std::to_string(CACHE_SIZE_KB));
        conn.begin_immediate();
        TransactionScope scope(conn);
        ImportRun run(conn);
        ImportOutcome outcome = body(sheet, run);
        if (outcome.imported)
            scope.commit();
        else
            conn.rollback();
        counts.imported = outcome.imported ? run.imported_rows : 0;
        counts.failed = static_cast<long long>(run.errors.size());
        if (!run.errors.empty()) {
            logger().warning("Errors during " + std::string(what) + " import: " + std::to_string(run.errors.size()) +
                          " errors occurred");
            for (std::size_t i = 0; i < run.errors.size() && i < kLoggedErrors; ++i) logger().warning("  - " + run.errors[i]);
        }
        logger().info(outcome.summary);
        return outcome.imported;
    } catch (const std::exception& e) {
        ExcelService::log_failure("importing " + std::string(what), e);
    } catch (...) {
        logger().error("Unexpected error while importing " + std::string(what) + ": unknown error");
    }
    return false;
}

// The required columns (in the given order) that the sheet has under none of their names.
std::vector<std::string> missing_columns(
    const Sheet& sheet, std::initializer_list<std::pair<std::string, std::vector<std::string>>> required) {
    std::vector<std::string> missing;
    for (const auto& [name, alternatives] : required) {
        bool found = sheet.has_column(name) ||
                     std::any_of(alternatives.begin(), alternatives.end(), [&](const auto& a) { return sheet.has_column(a); });
        if (!found) missing.push_back(name);
    }
    return missing;
}

std::optional<Row> find_item_by(Connection& c, const char* column, const std::string& value, const char* type) {
    std::string sql = std::string("SELECT id, code FROM materials WHERE ") + column + " = ? AND type = ? LIMIT 1";
    return c.query_one(sql, {value, type});
}

// ---------------------------------------------------------------- price list

// The item type of a price row: "Material" or "FG" in any case, stored as the schema writes
// them; empty: "FG" for a code beginning with FG (any case), otherwise "Material".
const char* price_row_type(const Cell& c, const std::string& code) {
    std::string t = text(c);
    if (t.empty()) return ascii_upper(code.substr(0, 2)) == "FG" ? MATERIAL_TYPE_FG : MATERIAL_TYPE_MATERIAL;
    std::string lower = ascii_lower(t);
    if (lower == "material") return MATERIAL_TYPE_MATERIAL;
    if (lower == "fg") return MATERIAL_TYPE_FG;
    throw RowError("Nepoznat tip proizvoda " + q(t) + " (dozvoljeno: Material, FG)");
}

// Items by exact name and type, read once: the import holds the write lock, so only its own
// inserts change the table, and those are added as their rows are kept.
class ItemNames {
public:
    explicit ItemNames(Connection& c) : conn_(c) {}
    std::optional<std::pair<std::string, std::string>> find(const std::string& name, const std::string& type) {
        load();
        auto it = items_.find({type, name});
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void add(const std::string& name, const std::string& type, const std::string& id, const std::string& code) {
        if (loaded_) items_.emplace(std::make_pair(type, name), std::make_pair(id, code));
    }

private:
    void load() {
        if (loaded_) return;
        // The first item of a name wins, as a lookup in insertion order finds it.
        for (const Row& r : conn_.query("SELECT id, code, name, type FROM materials ORDER BY rowid"))
            items_.emplace(std::make_pair(r[3].as_text(), r[2].as_text()), std::make_pair(r[0].as_text(), r[1].as_text()));
        loaded_ = true;
    }
    Connection& conn_;
    bool loaded_ = false;
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> items_;
};

ImportOutcome import_price_rows(const Sheet& sheet, ImportRun& run) {
    Connection& c = run.conn;
    const std::string now = get_current_datetime_iso();
    const std::string today = get_current_date_iso();

    // Generated codes keep clear of every code the file brings, also of rows further down.
    std::unordered_set<std::string> file_codes;
    for (const SheetRow& r : sheet.rows) {
        std::string code = sheet.cell(r, "sifra").as_trimmed_text();
        if (!code.empty()) file_codes.insert(code);
    }
    auto brought_by_file = [&](const std::string& code) { return file_codes.count(code) > 0; };
    ItemCodeSequence material_codes(c, "M");
    ItemCodeSequence fg_codes(c, MATERIAL_TYPE_FG);
    ItemNames names(c);

    std::size_t count = 0;
    for (const SheetRow& r : sheet.rows) {
        struct Created {
            std::string id, code, name, type;
        };
        std::optional<Created> created;
        bool kept = run.row(row_label(r), [&] {
            created.reset();
            std::string code = text(sheet.cell(r, "sifra"));
            std::string name = text(sheet.cell(r, "naziv"));
            if (name.empty()) return false;
            auto price = optional_number(sheet.cell(r, "cena"), "cena");
            if (!price || *price <= 0) return false;
            std::string unit = text(sheet.cell(r, "jedinica"));
            if (unit.empty()) unit = DEFAULT_UNIT;
            std::string type = price_row_type(sheet.cell(r, "tip_proizvoda"), code);

            std::string material_id, item_code;
            std::optional<std::pair<std::string, std::string>> item;
            // By code and type; when none (also for a code that matches nothing), by exact name
            // and type; only then is the item created.
            if (!code.empty())
                if (auto row = find_item_by(c, "code", code, type.c_str()))
                    item = std::make_pair((*row)[0].as_text(), (*row)[1].as_text());
            if (!item) item = names.find(name, type);
            if (item) {
                std::tie(material_id, item_code) = *item;
            } else {
                ItemCodeSequence& codes = type == MATERIAL_TYPE_MATERIAL ? material_codes : fg_codes;
                item_code = code.empty() ? codes.next(brought_by_file) : code;
                material_id = new_uuid();
                c.execute(
                    "INSERT INTO materials (id, code, name, unit, type, row_version, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {material_id, item_code, name, unit, type, INITIAL_ROW_VERSION, now, now});
                created = Created{material_id, item_code, name, type};
            }

            std::string valid_from = optional_date(sheet.cell(r, "vazi_od"), "vazi_od");
            if (valid_from.empty()) valid_from = today;
            std::string valid_to = optional_date(sheet.cell(r, "vazi_do"), "vazi_do");
            Value to = valid_to.empty() ? Value() : Value(valid_to);

            auto existing = c.query_one("SELECT id FROM price_list WHERE material_id = ? AND valid_from = ? LIMIT 1",
                                        {material_id, valid_from});
            if (existing) {
                c.execute("UPDATE price_list SET unit_price = ?, uom = ?, valid_to = ?, updated_at = ? WHERE id = ?",
                          {*price, unit, to, now, (*existing)[0]});
            } else {
                c.execute(
                    "INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, is_active, "
                    "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {new_uuid(), material_id, item_code, *price, unit, valid_from, to, IS_ACTIVE_TRUE,
                     INITIAL_ROW_VERSION, now, now});
            }
            return true;
        });
        if (!kept) continue;
        ++count;
        if (created) {
            material_codes.note_inserted(created->code);
            fg_codes.note_inserted(created->code);
            names.add(created->name, created->type, created->id, created->code);
        }
    }
    return {count > 0, "Successfully imported " + std::to_string(count) + " price list entries from Excel"};
}

// ---------------------------------------------------------------- BOM

ImportOutcome import_bom_rows(const Sheet& sheet, ImportRun& run) {
    Connection& c = run.conn;
    const std::string now = get_current_datetime_utc_iso();
    const std::string today = get_current_date_iso();
    const std::string version_column = sheet.has_column("verzija") ? "verzija" : "bom_verzija";
    const auto material_column = first_column(sheet, {"materijal", "materijal_naziv"});
    const bool with_lines = material_column && sheet.has_column("kolicina");
    if (!with_lines)
        logger().warning(
            "BOM import: Excel fajl nema kolone 'materijal' i 'kolicina' - biće uvezene samo BOM verzije, bez stavki.");

    // The work orders' versions by product and version text, so the orders find them again.
    struct Link {
        std::string wo_id, product, version;
    };
    std::vector<Link> links;
    for (const Row& r : c.query("SELECT w.id, v.product_code, v.version FROM work_orders w "
                                "JOIN bom_versions v ON v.id = w.bom_version_id"))
        links.push_back({r[0].as_text(), r[1].as_text(), r[2].as_text()});
    c.execute("UPDATE work_orders SET bom_version_id = NULL WHERE bom_version_id IS NOT NULL");
    c.execute("DELETE FROM bom_items");
    c.execute("DELETE FROM bom_versions");

    // Groups by (product, version) text, in ascending order; rows in sheet order inside each.
    std::map<std::pair<std::string, std::string>, std::vector<const SheetRow*>> groups;
    for (const SheetRow& r : sheet.rows) {
        // Checked for their length when the group's version is written.
        std::string product = sheet.cell(r, "proizvod").as_trimmed_text();
        std::string version = sheet.cell(r, version_column).as_trimmed_text();
        if (product.empty() || version.empty()) continue;
        groups[{product, version}].push_back(&r);
    }

    std::size_t versions = 0, items = 0;
    for (const auto& [key, rows] : groups) {
        const auto& [product, version] = key;
        const SheetRow& first = *rows.front();
        // Groups are keyed by the texts, so each group makes its own version.
        std::string version_id;
        bool inserted = run.row("Proizvod " + product + " v" + version, [&] {
            text(sheet.cell(first, "proizvod"));
            text(sheet.cell(first, version_column));
            std::string valid_from = optional_date(sheet.cell(first, "vazi_od"), "vazi_od");
            if (valid_from.empty()) valid_from = today;
            std::string valid_to = optional_date(sheet.cell(first, "vazi_do"), "vazi_do");
            version_id = new_uuid();
            c.execute(
                "INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, is_active, "
                "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {version_id, product, version, text(sheet.cell(first, "opis")), valid_from,
                 valid_to.empty() ? Value() : Value(valid_to), IS_ACTIVE_TRUE, INITIAL_ROW_VERSION, now, now});
            return true;
        });
        if (!inserted) continue;
        ++versions;
        if (!with_lines) continue;

        for (const SheetRow* r : rows) {
            bool kept = run.row(row_label(*r), [&] {
                std::string name = text(sheet.cell(*r, *material_column));
                if (name.empty()) return false;
                auto material = find_item_by(c, "name", name, MATERIAL_TYPE_MATERIAL);
                if (!material) throw RowError("Materijal " + q(name) + " nije pronađen");
                double qty = required_number(sheet.cell(*r, "kolicina"), "kolicina");
                if (qty <= 0) return false;
                std::string unit = text(sheet.cell(*r, "jedinica"));
                if (unit.empty()) unit = DEFAULT_UNIT;
                c.execute(
                    "INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, "
                    "valid_from, valid_to, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)",
                    {new_uuid(), product, (*material)[0], qty, unit, version_id, today, INITIAL_ROW_VERSION, now, now});
                return true;
            });
            if (kept) ++items;
        }
    }

    for (const Link& l : links)
        c.execute(
            "UPDATE work_orders SET bom_version_id = "
            "(SELECT id FROM bom_versions WHERE product_code = ? AND version = ?) WHERE id = ?",
            {l.product, l.version, l.wo_id});

    return {versions + items > 0, "Successfully imported " + std::to_string(versions) + " BOM versions and " +
                                      std::to_string(items) + " items from Excel"};
}

// ---------------------------------------------------------------- work orders

// A whole quantity: a number is cut toward zero, a text must be a whole number.
long long whole_quantity(const Cell& c, std::string_view column) {
    if (blank(c)) throw RowError("Prazna količina u koloni " + q(column));
    auto not_whole = [&] { return RowError("Količina " + q(c.as_trimmed_text()) + " nije ceo broj"); };
    if (c.is_text()) {
        std::string t = text(c);
        std::string_view digits = t;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        long long v = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) throw not_whole();
        return v;
    }
    auto v = c.as_number();
    if (!v || !std::isfinite(*v) || std::fabs(*v) >= 9.2e18) throw not_whole();
    return static_cast<long long>(std::trunc(*v));
}

const char* one_of(const std::string& value, std::initializer_list<const char*> allowed, const char* fallback) {
    for (const char* a : allowed)
        if (value == a) return a;
    return fallback;
}

ImportOutcome import_work_order_rows(const Sheet& sheet, ImportRun& run) {
    Connection& c = run.conn;
    const std::string now = get_current_datetime_utc_iso();
    const std::string today = get_current_date_iso();

    // Active reservations give their quantity back before they go.
    c.execute(
        "UPDATE inventory SET reserved_stock = reserved_stock - (SELECT SUM(r.qty_reserved) FROM wo_reservations r "
        "WHERE r.material_id = inventory.material_id AND r.status = ?), updated_at = ? "
        "WHERE material_id IN (SELECT material_id FROM wo_reservations WHERE status = ?)",
        {RESERVATION_STATUS_ACTIVE, now, RESERVATION_STATUS_ACTIVE});
    c.execute("DELETE FROM finished_goods");
    c.execute("DELETE FROM wo_reservations");
    c.execute("DELETE FROM inventory_moves WHERE wo_id IS NOT NULL AND wo_id <> ''");
    c.execute("DELETE FROM work_orders");

    std::size_t count = 0;
    for (const SheetRow& r : sheet.rows) {
        bool kept = run.row(row_label(r), [&] {
            std::string product = text(sheet.cell(r, "proizvod"));
            if (product.empty()) return false;
            if (!find_item_by(c, "code", product, MATERIAL_TYPE_FG))
                throw RowError("Proizvod " + q(product) + " nije pronađen");
            long long qty = whole_quantity(sheet.cell(r, "kolicina"), "kolicina");
            if (qty <= 0) return false;
            std::string due = optional_date(sheet.cell(r, "rok"), "rok");
            if (due.empty()) due = today;
            const char* priority = one_of(text(sheet.cell(r, "prioritet")), {"Low", "Medium", "High", "Urgent"}, "Medium");
            const char* status = one_of(text(sheet.cell(r, "status")),
                                        {WO_STATUS_PLANNED, WO_STATUS_RELEASED, WO_STATUS_IN_PROGRESS, WO_STATUS_COMPLETED},
                                        WO_STATUS_PLANNED);

            std::optional<Row> version;
            std::string wanted = text(sheet.cell(r, "bom_verzija"));
            if (!wanted.empty())
                version = c.query_one("SELECT id FROM bom_versions WHERE product_code = ? AND version = ? LIMIT 1",
                                      {product, wanted});
            if (!version)
                version = c.query_one(
                    "SELECT id FROM bom_versions WHERE product_code = ? AND is_active = 1 ORDER BY version DESC LIMIT 1",
                    {product});

            auto number = ExcelService::free_work_order_number(c, ExcelService::new_work_order_number, kOrderNumberDraws);
            if (!number)
                throw RowError("Nije pronađen slobodan broj radnog naloga posle " + std::to_string(kOrderNumberDraws) +
                               " pokušaja");
            c.execute(
                "INSERT INTO work_orders (id, order_number, product_code, quantity, due_date, priority, status, "
                "bom_version_id, work_center_id, qty_finished, qty_reserved_pct, qty_consumed_pct, actual_start_date, "
                "actual_end_date, plant_id, line_id, is_locked, row_version, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 0, 0.0, 0.0, NULL, NULL, NULL, NULL, 0, ?, ?, ?)",
                {new_uuid(), *number, product, qty, due, priority, status, version ? (*version)[0] : Value(),
                 INITIAL_ROW_VERSION, now, now});
            return true;
        });
        if (kept) ++count;
    }
    return {count > 0, "Successfully imported " + std::to_string(count) + " work orders from Excel"};
}

// ---------------------------------------------------------------- stock

struct StockKind {
    const char* type;         // item type whose stock is replaced
    const char* code_column;  // the first of the code columns
    const char* not_found;    // "Materijal" / "Proizvod"
    bool layers;              // FIFO layers and prices (materials)
};

const StockKind kMaterialStock{MATERIAL_TYPE_MATERIAL, "materijal", "Materijal", true};
const StockKind kFinishedGoodsStock{MATERIAL_TYPE_FG, "proizvod", "Proizvod", false};

ImportOutcome import_stock_rows(const Sheet& sheet, ImportRun& run, const StockKind& kind) {
    Connection& c = run.conn;
    const std::string now = get_current_datetime_iso();
    const std::string today = get_current_date_iso();
    const std::string qty_column = sheet.has_column("kolicina") ? "kolicina" : "na_zalihama";
    const bool has_min = sheet.has_column("min");
    const bool has_max = sheet.has_column("max");

    // An item's old stock, layers and moves go when the first of its rows is imported (or
    // skipped for its quantity); an item whose rows all fail keeps them as they were. Items the
    // sheet does not name lose theirs at the end.
    auto clear_stock_of = [&](const Value& material_id) {
        if (kind.layers) c.execute("DELETE FROM fifo_layers WHERE material_id = ?", {material_id});
        c.execute("DELETE FROM inventory_moves WHERE material_id = ?", {material_id});
        c.execute("DELETE FROM inventory WHERE material_id = ?", {material_id});
    };
    std::unordered_set<std::string> replaced;  // items whose old stock this run has cleared
    std::unordered_set<std::string> kept_old;  // items named only by rows that failed

    std::size_t count = 0;
    for (const SheetRow& r : sheet.rows) {
        std::string found_id;  // the row's item, once it is found
        bool completed = false;
        bool kept = run.row(row_label(r), [&] {
            std::string code = first_text(sheet, r, {kind.code_column, "code", "sifra"});
            std::string name = first_text(sheet, r, {"naziv", "name"});
            if (code.empty() && name.empty()) return false;
            std::optional<Row> item;
            if (!code.empty()) item = find_item_by(c, "code", code, kind.type);
            if (!item && !name.empty()) item = find_item_by(c, "name", name, kind.type);
            if (!item) throw RowError(std::string(kind.not_found) + " " + q(code.empty() ? name : code) + " nije pronađen");
            const Value& material_id = (*item)[0];
            const Value& sifra = (*item)[1];
            found_id = material_id.as_text();
            // Undone with the row's savepoint when the row fails further on.
            if (!replaced.count(found_id)) clear_stock_of(material_id);

            double qty = required_number(sheet.cell(r, qty_column), qty_column);
            if (qty <= 0) {
                completed = true;
                return false;
            }
            double min = has_min ? number_or_zero(sheet.cell(r, "min"), "min") : 0.0;
            double max = has_max ? number_or_zero(sheet.cell(r, "max"), "max") : 0.0;

            Value price;
            if (kind.layers) {
                const Cell& cena = sheet.cell(r, "cena");
                std::optional<double> read =
                    blank(cena) ? optional_number(sheet.cell(r, "price"), "price") : optional_number(cena, "cena");
                price = read.value_or(0.0);
                if (!read || *read <= 0) {
                    auto active = c.query_one(
                        "SELECT unit_price FROM price_list WHERE material_id = ? AND is_active = 1 "
                        "ORDER BY valid_from DESC LIMIT 1",
                        {material_id});
                    if (active)
                        price = (*active)[0].as_double();
                    else if (read && *read < 0)
                        // No price to fall back on: a negative cost would poison every later
                        // FIFO costing of this layer.
                        throw RowError("Negativna cena u koloni 'cena': " + format_plain(*read));
                }
                c.execute(
                    "INSERT INTO fifo_layers (id, material_id, sifra, qty_received, qty_remaining, unit_price, "
                    "received_date, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {new_uuid(), material_id, sifra, qty, qty, price, today, INITIAL_ROW_VERSION, now, now});
            }
            c.execute(
                "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
                "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?)",
                {new_uuid(), material_id, sifra, qty, MOVE_TYPE_IN, price, today, kImportReference, INITIAL_ROW_VERSION,
                 now, now});

            auto stock = c.query_one("SELECT id, current_stock FROM inventory WHERE material_id = ?", {material_id});
            if (stock && !std::isfinite((*stock)[1].as_double() + qty))
                throw RowError("Zbir količina za " + q(sifra.as_text()) + " prelazi najveći broj koji se može upisati");
            if (stock) {
                c.execute(
                    "UPDATE inventory SET current_stock = current_stock + ?, "
                    "min_stock = CASE WHEN ? THEN ? ELSE min_stock END, "
                    "max_stock = CASE WHEN ? THEN ? ELSE max_stock END, updated_at = ? WHERE id = ?",
                    {qty, has_min, min, has_max, max, now, (*stock)[0]});
            } else {
                // The reservations that are still open keep holding their quantity.
                c.execute(
                    "INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, min_stock, max_stock, "
                    "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, "
                    "(SELECT COALESCE(SUM(qty_reserved), 0.0) FROM wo_reservations WHERE material_id = ? AND status = ?), "
                    "?, ?, ?, ?, ?)",
                    {new_uuid(), material_id, sifra, qty, material_id, RESERVATION_STATUS_ACTIVE, min, max,
                     INITIAL_ROW_VERSION, now, now});
            }
            completed = true;
            return true;
        });
        if (kept) ++count;
        if (found_id.empty()) continue;
        if (completed)
            replaced.insert(found_id);
        else if (!replaced.count(found_id))
            kept_old.insert(found_id);
    }
    // Items the sheet does not name lose their stock, layers and moves.
    c.execute("CREATE TEMP TABLE IF NOT EXISTS import_named_items (material_id TEXT PRIMARY KEY)");
    c.execute("DELETE FROM import_named_items");
    for (const auto* ids : {&replaced, &kept_old})
        for (const std::string& id : *ids) c.execute("INSERT OR IGNORE INTO import_named_items VALUES (?)", {id});
    const char* const absent =
        " WHERE material_id IN (SELECT id FROM materials WHERE type = ?) "
        "AND material_id NOT IN (SELECT material_id FROM import_named_items)";
    const Params type{kind.type};
    if (kind.layers) c.execute(std::string("DELETE FROM fifo_layers") + absent, type);
    c.execute(std::string("DELETE FROM inventory_moves") + absent, type);
    c.execute(std::string("DELETE FROM inventory") + absent, type);

    // Items that the sheet leaves out but that open reservations still hold keep a stock row
    // with nothing on hand, so their reserved stock stays the sum of those reservations and a
    // later cancellation or backflush has a row to give it back to.
    for (const Row& held : c.query(
             "SELECT m.id, m.code, SUM(r.qty_reserved) FROM wo_reservations r JOIN materials m ON m.id = r.material_id "
             "WHERE r.status = ? AND m.type = ? AND NOT EXISTS (SELECT 1 FROM inventory i WHERE i.material_id = m.id) "
             "GROUP BY m.id, m.code",
             {RESERVATION_STATUS_ACTIVE, kind.type}))
        c.execute(
            "INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, min_stock, max_stock, "
            "row_version, created_at, updated_at) VALUES (?, ?, ?, 0.0, ?, 0.0, 0.0, ?, ?, ?)",
            {new_uuid(), held[0], held[1], held[2], INITIAL_ROW_VERSION, now, now});
    return {count > 0, std::string("Successfully imported ") + std::to_string(count) +
                           (kind.layers ? " inventory entries from Excel" : " finished goods inventory entries from Excel")};
}

}  // namespace

// ---------------------------------------------------------------- ExcelService

std::optional<std::string> ExcelService::free_work_order_number(Connection& conn,
                                                                const std::function<std::string()>& draw,
                                                                int attempts) {
    for (int i = 0; i < attempts; ++i) {
        std::string number = draw();
        if (!conn.query_one("SELECT 1 FROM work_orders WHERE order_number = ?", {number})) return number;
    }
    return std::nullopt;
}

std::string ExcelService::new_work_order_number() {
    std::string day = format_local_time("%Y%m%d", static_cast<long long>(std::time(nullptr)));
    return "WO-" + day + "-" + ascii_upper(new_uuid().substr(0, 6));
}

bool ExcelService::import_price_list(const std::string& file_path, const Database& db) {
    return run_import(
        db, last_import_, file_path, "price list", {"naziv", "cena", "jedinica"},
        [](const Sheet& s) { return missing_columns(s, {{"naziv", {}}, {"cena", {}}, {"jedinica", {}}}); },
        import_price_rows);
}

bool ExcelService::import_bom(const std::string& file_path, const Database& db) {
    return run_import(
        db, last_import_, file_path, "BOM", {"proizvod", "verzija"},
        [](const Sheet& s) { return missing_columns(s, {{"proizvod", {}}, {"verzija", {"bom_verzija"}}}); },
        import_bom_rows);
}

bool ExcelService::import_work_orders(const std::string& file_path, const Database& db) {
    return run_import(
        db, last_import_, file_path, "work orders", {"proizvod", "kolicina"},
        [](const Sheet& s) { return missing_columns(s, {{"proizvod", {}}, {"kolicina", {}}}); },
        import_work_order_rows);
}

bool ExcelService::import_inventory(const std::string& file_path, const Database& db) {
    return run_import(
        db, last_import_, file_path, "inventory", {"materijal", "kolicina"},
        [](const Sheet& s) {
            return missing_columns(s, {{"materijal", {"code", "sifra", "naziv"}}, {"kolicina", {"na_zalihama"}}});
        },
        [](const Sheet& s, ImportRun& run) { return import_stock_rows(s, run, kMaterialStock); });
}

bool ExcelService::import_finished_goods_inventory(const std::string& file_path, const Database& db) {
    return run_import(
        db, last_import_, file_path, "finished goods inventory", {"proizvod", "kolicina"},
        [](const Sheet& s) {
            return missing_columns(s, {{"proizvod", {"code", "sifra", "naziv", "name"}}, {"kolicina", {"na_zalihama"}}});
        },
        [](const Sheet& s, ImportRun& run) { return import_stock_rows(s, run, kFinishedGoodsStock); });
}

}  // namespace torva::plant
