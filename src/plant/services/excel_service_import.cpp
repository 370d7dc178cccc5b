// The five workbook importers of ExcelService: the price-list merge and the four replacing
// imports (BOM, work orders, material stock, finished-goods stock).
//
// Every import reads the sheet's header and checks its columns first, then opens one write
// transaction (BEGIN IMMEDIATE) and handles each row as the reader hands it on, so no import
// holds the whole sheet, whatever its length. A row's own failure (a bad value, a constraint
// the row breaks) is taken back and recorded (see ImportRun); the price list keeps the other
// rows, while a replacing import that recorded one rolls everything back at the end, so it
// never deletes what the sheet could not bring back. Any other failure (I/O, a full disk,
// SQLite ending the transaction) aborts the import and rolls everything back.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plant/store/constants.h"
#include "plant/services/excel_service.h"
#include "plant/services/quantity.h"
#include "common/text_case.h"
#include "common/number_format.h"
#include "plant/store/item_code_generator.h"
#include "common/logger.h"
#include "xlsx/workbook.h"

namespace torva::plant {

using namespace xlsx;
using sqlite::RowView;

namespace {

Logger& logger() { return get_logger("core.excel_service"); }

constexpr const char* kRowSavepoint = "import_row";
constexpr std::size_t kLoggedErrors = kShownImportErrors;
// A row failure handed on to a box is cut to this many characters (the log holds it whole).
constexpr std::size_t kShownErrorChars = 200;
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

// A cell that holds no value the row could use fails the row, naming its column: a formula
// the writing program never calculated, or a number cell whose text is no number.
void check_readable(const Cell& c, std::string_view column) {
    if (c.is_uncalculated())
        throw RowError("Formula u koloni " + q(column) + " nema sačuvanu vrednost: " + q(first_chars(c.as_text(), 60)) +
                       " (otvori fajl u programu za tabele i sačuvaj ga ponovo)");
    if (c.is_bad_number()) throw RowError("Neispravan broj u koloni " + q(column) + ": " + q(first_chars(c.as_text(), 60)));
}

// A text the row stores; one longer than a cell holds would make every later export of its
// table fail, so it fails the row instead.
std::string text(const Cell& c, std::string_view column) {
    check_readable(c, column);
    std::string t = c.as_trimmed_text();
    if (std::size_t n = text_chars(t); n > kMaxCellTextChars)
        throw RowError("Tekst od " + std::to_string(n) + " znakova je duži od " + std::to_string(kMaxCellTextChars) +
                       " znakova, koliko staje u ćeliju: " + q(first_chars(t, 20) + "..."));
    return t;
}

std::string text_in(const Sheet& sheet, const SheetRow& row, std::string_view column) {
    return text(sheet.cell(row, column), column);
}

// The trimmed text of the first of these columns whose cell is not empty.
std::string first_text(const Sheet& sheet, const SheetRow& row, std::initializer_list<std::string_view> headers) {
    for (auto h : headers) {
        std::string t = text(sheet.cell(row, h), h);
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
    check_readable(c, column);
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

// ---------------------------------------------------------------- limits

// A value that the dialog of its field refuses fails the row, naming the value, its column and
// the range the dialog accepts (the field limits of constants.h).
[[noreturn]] void out_of_range(std::string_view what, const std::string& value, std::string_view column,
                               const std::string& lowest, const std::string& highest) {
    throw RowError(std::string(what) + " " + value + " u koloni " + q(column) + " je van dozvoljenog opsega " + lowest +
                   " do " + highest);
}

void within(double v, double lowest, double highest, std::string_view what, std::string_view column) {
    if (v >= lowest && v <= highest) return;
    out_of_range(what, format_plain(v), column, format_plain(lowest), format_plain(highest));
}

// A whole number as a whole number ("1000000"), past the exact integers of a double in
// exponent form.
std::string whole_text(double v) {
    if (std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return format_plain(v);
}

// How far a value may lie from one of a field's decimals and still count as it: float residue.
// The values checked are at most 999999.99, where a double steps by 1.2e-10, and the stock the
// program itself keeps collects up to a step with every receipt, issue and backflush
// (999999.99 less 1.3333 forty times is 999946.6579999977), while one decimal more than the
// field holds puts a value 1e-5 off at the least.
constexpr double kDecimalResidue = 1e-6;

// `v` as a field of `decimals` decimals holds it, float residue taken away (0.3 for
// 0.29999999999999993); none when `v` has more decimals than that.
std::optional<double> field_value(double v, int decimals) {
    const double step = std::pow(10.0, decimals);
    const double nearest = std::nearbyint(v * step) / step;
    if (std::fabs(v - nearest) <= kDecimalResidue) return nearest;
    return std::nullopt;
}

// A value that a field of `decimals` decimals shows whole (float residue aside); any other
// fails the row, naming the value and the decimals.
void check_decimals(double v, int decimals, std::string_view what, std::string_view column) {
    if (field_value(v, decimals)) return;
    throw RowError(std::string(what) + " " + format_plain(v) + " u koloni " + q(column) + " ima više od " +
                   std::to_string(decimals) + " decimale");
}

// A value for a field of `decimals` decimals that takes lowest to highest: judged as the field
// shows it (float residue aside), refused with more decimals than the field holds, and answered
// as the field stores it, rounded to its decimals as every other write stores it (12.3400001 is
// 12.34, so what the file brings is what the field then shows).
double field_figure(double v, int decimals, double lowest, double highest, std::string_view what,
                    std::string_view column) {
    const double shown = field_value(v, decimals).value_or(v);
    if (!(shown >= lowest && shown <= highest))
        out_of_range(what, format_plain(v), column, format_plain(lowest), format_plain(highest));
    check_decimals(v, decimals, what, column);
    return stored_at(v, decimals);
}

// The price rule of the price dialogs: above 0 (at least the smallest price a field of
// PRICE_DECIMALS holds, MIN_PRICE), at most MAX_PRICE, and no more decimals than the field.
double checked_price(double price, std::string_view column) {
    return field_figure(price, PRICE_DECIMALS, MIN_PRICE, MAX_PRICE, "Cena", column);
}

// A validity period ends on or after its first day, as the dialogs demand.
void check_period(const std::string& valid_from, const std::string& valid_to) {
    if (!valid_to.empty() && valid_to < valid_from)
        throw RowError("Datum 'Važi do' (" + valid_to + ") ne može biti pre datuma 'Važi od' (" + valid_from + ")");
}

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

// A cell as a refused date is quoted: a date cell as the day (and time) it stands for, so a
// serial below 1 reads 1899-12-31 and not the bare time of day; a serial outside the calendar
// as its number; anything else as its text.
std::string shown_date(const Cell& c) {
    if (!c.is_date()) return c.as_trimmed_text();
    const double serial = c.raw_number();
    if (!(serial >= 0.0 && serial < 2958466.0)) return format_plain(serial);
    if (serial >= 1.0) return c.as_text();
    std::string time = c.as_text();
    return c.as_date_text() + (time == "00:00:00" ? "" : " " + time);
}

// A day "YYYY-MM-DD", or "" for an absent cell: a date cell gives its day; a text is cut to
// its first ten characters (a date with a time of day) and must then be a real day.
std::string optional_date(const Cell& c, std::string_view column) {
    check_readable(c, column);
    if (blank(c)) return {};
    if (c.is_date()) {
        double serial = c.raw_number();
        // Below 1 the cell holds a time of day alone; past 9999-12-31 there is no such day.
        if (serial >= 1.0 && serial < 2958466.0) return c.as_date_text();
    } else {
        std::string day = c.as_date_text();
        if (valid_iso_date(day)) return day;
    }
    throw RowError("Neispravan datum u koloni " + q(column) + ": " + q(shown_date(c)) + " (očekuje se YYYY-MM-DD)");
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

// Where an error stands among those logged: by default in the order recorded (sheet order);
// the BOM import orders them by product, version and row, as it handles its groups.
using ErrorOrder = std::tuple<std::string, std::string, long long>;

// A row that failed after it had written what it cannot take back alone: the import ends and
// everything is rolled back, so no half-written row stays.
class RowNotUndone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One import's open transaction and the row errors recorded so far: their count and the first
// ones that are logged, so a sheet of failing rows holds no list of them all.
//
// A row checks its values before it writes, so most row failures leave nothing to undo, and a
// failing statement takes back its own changes. A row that writes several statements either
// names the rows it inserts (inserted()), which are deleted again when a later statement of the
// row fails, or, when it also updates or deletes, asks for a savepoint first (savepoint()). Rows
// do without a savepoint where they can: SQLite copies every page a savepoint's statements
// touch, which would double the time of a row that writes to several indexed tables.
class ImportRun {
public:
    explicit ImportRun(Connection& c) : conn(c) {}

    // Runs fn (true: the row counts as imported, false: skipped). A row failure is taken back
    // and recorded under `label` ("Red 5"); other failures pass on and end the import. True
    // when the row was imported and kept.
    template <class F>
    bool row(const std::string& label, F&& fn, const ErrorOrder& order = {}) {
        changes_before_ = total_changes();
        in_savepoint_ = false;
        inserted_.clear();
        try {
            bool imported = fn();
            if (in_savepoint_) conn.release_savepoint(kRowSavepoint);
            in_savepoint_ = false;
            if (imported) ++imported_rows;
            return imported;
        } catch (const RowError& e) {
            undo(label, e, order);
        } catch (const DatabaseError& e) {
            if (!row_fault(e, conn)) throw;
            undo(label, e, order);
        }
        return false;
    }

    // Before the first write of a row that updates or deletes among several statements.
    void savepoint() {
        if (in_savepoint_) return;
        if (total_changes() != changes_before_) throw std::logic_error("import row: savepoint after the row wrote");
        conn.savepoint(kRowSavepoint);
        in_savepoint_ = true;
    }
    // A row the current row inserted (by its id), deleted again should the row fail further on.
    void inserted(const char* table, std::string id) { inserted_.emplace_back(table, std::move(id)); }

    void record(std::string error, const ErrorOrder& order = {}) {
        ++error_count;
        first_errors.emplace(order, std::move(error));  // after those of the same order
        if (first_errors.size() > kLoggedErrors) first_errors.erase(std::prev(first_errors.end()));
    }

    Connection& conn;
    long long error_count = 0;
    std::multimap<ErrorOrder, std::string> first_errors;  // the first kLoggedErrors, in order
    long long imported_rows = 0;                          // rows kept

private:
    long long total_changes() const { return sqlite3_total_changes64(conn.handle()); }

    void undo(const std::string& label, const std::exception& e, const ErrorOrder& order) {
        if (in_savepoint_) {
            in_savepoint_ = false;
            conn.rollback_to_savepoint(kRowSavepoint);
            conn.release_savepoint(kRowSavepoint);
        } else if (const long long changed = total_changes() - changes_before_; changed != 0) {
            // Only what the row inserted, and nothing else (no trigger's work either), is taken back.
            if (changed != static_cast<long long>(inserted_.size()))
                throw RowNotUndone(label + ": " + e.what() + " (the row had written what cannot be taken back alone)");
            for (auto it = inserted_.rbegin(); it != inserted_.rend(); ++it)
                if (conn.execute(std::string("DELETE FROM ") + it->first + " WHERE id = ?", {it->second}) != 1)
                    throw RowNotUndone(label + ": " + e.what() + " (an inserted row could not be taken back)");
        }
        record(label + ": " + e.what(), order);
    }

    long long changes_before_ = 0;
    bool in_savepoint_ = false;
    std::vector<std::pair<const char*, std::string>> inserted_;
};

std::string row_label(const SheetRow& r) { return "Red " + std::to_string(r.number); }

struct ImportOutcome {
    bool imported = false;  // at least one row (or BOM version) was imported
    std::string summary;    // the info line logged at the end
};

// What one import does inside its transaction: built once the columns are checked (it makes
// its deletions then), handed every data row in sheet order as the sheet is read, finished
// at the end of the sheet.
class RowImport {
public:
    virtual ~RowImport() = default;
    virtual void row(const SheetRow& r) = 0;
    virtual ImportOutcome finish() = 0;
};

// Ends the read of a sheet whose header lacks a required column.
struct MissingColumns {};

// What an import does with the rows a row failure leaves: the price list merges, so the rows
// before and after a failed one are kept; a replacing import deletes what it replaces, so it
// is kept only when every row of the sheet could be imported.
enum class OnRowError { KeepOthers, ReplaceNothing };

// Reads the sheet, checks its columns (`missing_of` names the required ones the sheet lacks),
// then, in one immediate transaction, hands the rows to the import `make` builds as they are
// read (no sheet is held whole): committed when it imported something (and, for ReplaceNothing,
// refused no row), rolled back completely otherwise. Logs the row errors and the summary, and
// hands the first errors on in `counts`; answers without throwing.

template <class MissingOf, class Make>
bool run_import(const Database& db, const ReadLimits& limits, ImportCounts& counts, const std::string& file_path,
                std::string_view what, OnRowError on_error, const std::vector<std::string>& required,
                MissingOf&& missing_of, Make&& make) {
    counts = {};
    try {
        // Declared so that the import goes first, then the run, then the transaction.
        std::optional<Connection> conn;
        std::optional<TransactionScope> scope;
        std::optional<ImportRun> run;
        Sheet head;  // the header, which the rows are read under
        std::unique_ptr<RowImport> rows;
        std::vector<std::string> missing;
        try {
            stream_first_sheet(
                file_path,
                [&](const Sheet& sheet) {
                    head = sheet;
                    missing = missing_of(head);
                    if (!missing.empty()) throw MissingColumns{};
                    conn.emplace(db.get_connection());
                    // One long transaction: the journals of the rows that take a savepoint stay
                    // in memory and the changed pages in the cache instead of spilling to disk
                    // mid-run.
                    conn->execute(std::string("PRAGMA temp_store=") + TEMP_STORE);
                    conn->execute("PRAGMA cache_size=" + std::to_string(CACHE_SIZE_KB));
                    conn->begin_immediate();
                    scope.emplace(*conn);
                    run.emplace(*conn);
                    rows = make(head, *run);
                },
                [&](const SheetRow& r) { rows->row(r); }, limits);
        } catch (const MissingColumns&) {
            logger().error("Excel file missing required columns: " + join(missing) + ". Required: " + join(required));
            return false;
        }
        // A replacing import that refused a row leaves everything as it was.
        const bool refused = on_error == OnRowError::ReplaceNothing && run->error_count > 0;
        ImportOutcome outcome;
        if (!refused) outcome = rows->finish();
        if (outcome.imported)
            scope->commit();
        else
            conn->rollback();
        counts.imported = outcome.imported ? run->imported_rows : 0;
        counts.failed = run->error_count;
        if (run->error_count > 0) {
            logger().warning("Errors during " + std::string(what) + " import: " + std::to_string(run->error_count) +
                             " errors occurred");
            for (const auto& [order, error] : run->first_errors) {
                logger().warning("  - " + error);
                counts.first_errors.push_back(text_chars(error) > kShownErrorChars
                                                  ? first_chars(error, kShownErrorChars) + "..."
                                                  : error);
            }
        }
        if (refused)
            logger().warning("Nothing imported: the " + std::string(what) + " import replaces its data only when "
                             "every row can be imported, and " + std::to_string(run->error_count) + " rows were refused");
        else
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

std::optional<Row> find_item_by_code(Connection& c, const std::string& code, const char* type) {
    return c.query_one("SELECT id, code FROM materials WHERE code = ? AND type = ? LIMIT 1", {code, type});
}

// A name alone that several items carry names none of them: the row fails naming their codes.
RowError ambiguous_name(const std::string& name, const std::vector<std::string>& codes) {
    constexpr std::size_t kNamed = 10;
    std::string list;
    for (std::size_t i = 0; i < codes.size() && i < kNamed; ++i) list += (i ? ", " : "") + codes[i];
    if (codes.size() > kNamed) list += ", ...";
    return RowError("Naziv " + q(name) + " nosi više stavki (" + list + "); upiši šifru stavke");
}

// ---------------------------------------------------------------- price list

// The item type of a price row: "Material" or "FG" in any case, stored as the schema writes
// them; empty: "FG" for a code beginning with FG (any case), otherwise "Material".
const char* price_row_type(const Cell& c, const std::string& code) {
    std::string t = text(c, "tip_proizvoda");
    if (t.empty()) return ascii_upper(code.substr(0, 2)) == "FG" ? MATERIAL_TYPE_FG : MATERIAL_TYPE_MATERIAL;
    std::string lower = ascii_lower(t);
    if (lower == "material") return MATERIAL_TYPE_MATERIAL;
    if (lower == "fg") return MATERIAL_TYPE_FG;
    throw RowError("Nepoznat tip proizvoda " + q(t) + " (dozvoljeno: Material, FG)");
}

// Whole numbers by a 64-bit key, several under one key if need be, in one flat table: 16 bytes
// a slot, without an allocation per entry. A slot holding key 0 and value 0 is free, so no
// entry is ever both.
class FlatKeys {
public:
    void insert(std::uint64_t key, std::int64_t value) {
        if ((size_ + 1) * 10 > slots_.size() * 7) grow();
        place(slots_, key, value);
        ++size_;
    }
    // Calls fn(value) for every entry under the key.
    template <class Fn>
    void each(std::uint64_t key, Fn&& fn) {
        if (slots_.empty()) return;
        for (std::size_t i = home(key, slots_.size()); !free(slots_[i]); i = (i + 1) & mask())
            if (slots_[i].key == key) fn(slots_[i].value);
    }
    // The value of the first entry under the key, to read or to change; null when there is none.
    std::int64_t* first(std::uint64_t key) {
        std::int64_t* found = nullptr;
        each(key, [&](std::int64_t& v) {
            if (!found) found = &v;
        });
        return found;
    }
    bool contains(std::uint64_t key) { return first(key) != nullptr; }
    // Calls fn(key, value) for every entry.
    template <class Fn>
    void each_entry(Fn&& fn) const {
        for (const Slot& s : slots_)
            if (!free(s)) fn(s.key, s.value);
    }

    // A key for a text: its hash, never 0.
    static std::uint64_t key_of(std::string_view text) {
        const std::uint64_t h = std::hash<std::string_view>{}(text);
        return h ? h : 1;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::int64_t value = 0;
    };
    static bool free(const Slot& s) { return s.key == 0 && s.value == 0; }
    std::size_t mask() const { return slots_.size() - 1; }
    // A key's first slot, from its high bits as well (the keys of code numbers are small).
    static std::size_t home(std::uint64_t key, std::size_t slots) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots - 1);
    }
    static void place(std::vector<Slot>& slots, std::uint64_t key, std::int64_t value) {
        std::size_t i = home(key, slots.size());
        while (!free(slots[i])) i = (i + 1) & (slots.size() - 1);
        slots[i] = {key, value};
    }
    void grow() {
        std::vector<Slot> bigger(std::max<std::size_t>(64, slots_.size() * 2));
        for (const Slot& s : slots_)
            if (!free(s)) place(bigger, s.key, s.value);
        slots_.swap(bigger);
    }
    std::vector<Slot> slots_;  // a power of two of them, at most 70 % taken
    std::size_t size_ = 0;
};

// An item an import found: its id, code, row id and type.
struct FoundItem {
    std::string id, code;
    long long rowid = 0;
    std::string type;
};

// Items by exact name (and type), built once per import from one read of the items: the import
// holds the write lock, so only its own inserts change the table, and those are added as their
// rows are kept. It holds a hash and a row id per item, not the names; the rows of a hash are
// read to compare their names, so a hash that several names share finds only the right one.
class ItemNames {
public:
    // The items of `type`, or of every type when it is empty.
    ItemNames(Connection& c, std::string type) : conn_(c), type_(std::move(type)) {}

    // The one item of that name and type; none when there is none. A name that several items
    // carry fails the row, naming their codes.
    std::optional<FoundItem> find(const std::string& name, const std::string& type) {
        load();
        std::vector<FoundItem> found;
        slots_.each(key(name, type), [&](std::int64_t rowid) {
            conn_.each_row("SELECT id, code, name, type FROM materials WHERE rowid = ?", {rowid}, [&](const RowView& r) {
                if (r.text(2) == name && r.text(3) == type)
                    found.push_back({std::string(r.text(0)), std::string(r.text(1)), rowid, type});
            });
        });
        if (found.empty()) return std::nullopt;
        if (found.size() == 1) return std::move(found.front());
        std::vector<std::string> codes;
        for (const auto& f : found) codes.push_back(f.code);
        std::sort(codes.begin(), codes.end());
        throw ambiguous_name(name, codes);
    }
    void add(const std::string& name, const std::string& type, long long rowid) {
        if (loaded_) slots_.insert(key(name, type), rowid);
    }

private:
    std::uint64_t key(std::string_view name, std::string_view type) {
        scratch_.assign(type).append(1, '\0').append(name);
        return FlatKeys::key_of(scratch_);
    }
    void load() {
        if (loaded_) return;
        auto add_row = [&](const RowView& r) { slots_.insert(key(r.text(1), r.text(2)), r.integer(0)); };
        if (type_.empty())
            conn_.each_row("SELECT rowid, name, type FROM materials", {}, add_row);
        else
            conn_.each_row("SELECT rowid, name, type FROM materials WHERE type = ?", {type_}, add_row);
        loaded_ = true;
    }
    Connection& conn_;
    const std::string type_;
    bool loaded_ = false;
    FlatKeys slots_;
    std::string scratch_;
};

// The number of a code that a code sequence could draw ("M" or "FG" and five digits, or more
// without a leading zero), doubled, plus one for FG; none for any other code or past 18 digits.
std::optional<std::uint64_t> sequence_number(std::string_view code) {
    std::string_view digits;
    bool fg = false;
    if (code.size() > 2 && code.substr(0, 2) == MATERIAL_TYPE_FG)
        digits = code.substr(2), fg = true;
    else if (code.size() > 1 && code.front() == 'M')
        digits = code.substr(1);
    else
        return std::nullopt;
    if (digits.size() < 5 || digits.size() > 18 || (digits.size() > 5 && digits.front() == '0')) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
    std::uint64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n * 2 + (fg ? 1 : 0);
}

// The codes a price list has brought so far that the code sequences could draw, so that
// generated codes keep clear of them; held as numbers, not texts.
class FileCodes {
public:
    void add(std::string_view code) {
        if (auto n = sequence_number(code)) {
            if (!numbers_.contains(*n + 1)) numbers_.insert(*n + 1, 0);
        } else if (is_long_sequence_code(code)) {
            long_codes_.emplace(code);
        }
    }
    bool contains(std::string_view code) {
        if (auto n = sequence_number(code)) return numbers_.contains(*n + 1);
        return is_long_sequence_code(code) && long_codes_.count(std::string(code)) > 0;
    }

private:
    // A code of the sequences' form past 18 digits (kept as its text).
    static bool is_long_sequence_code(std::string_view code) {
        std::string_view digits = code.starts_with(MATERIAL_TYPE_FG) ? code.substr(2)
                                  : code.starts_with("M")            ? code.substr(1)
                                                                      : std::string_view();
        return digits.size() > 18 && digits.front() != '0' &&
               std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    }
    FlatKeys numbers_;  // number + 1 (0 is no key)
    std::unordered_set<std::string> long_codes_;
};

// New items without a code of the file draw their code when they are made, clear of every
// code the file has brought so far. A later row that brings a code drawn so (it names another
// item, one of the file's own) makes the drawn item draw again, so that drawn codes stay clear
// of every code in the file and the row finds no item of ours under its code.
class PriceRows : public RowImport {
public:
    PriceRows(const Sheet& sheet, ImportRun& run)
        : sheet_(sheet), run_(run), c_(run.conn), now_(get_current_datetime_iso()), today_(get_current_date_iso()),
          material_codes_(c_, "M"), fg_codes_(c_, MATERIAL_TYPE_FG), names_(c_, std::string()),
          items_before_((*c_.query_one("SELECT COALESCE(MAX(rowid), 0) FROM materials"))[0].as_int()) {
        // The sequences start from the codes the database held before this run.
        material_codes_.next();
        fg_codes_.next();
    }

    void row(const SheetRow& r) override {
        std::string file_code = sheet_.cell(r, "sifra").as_trimmed_text();
        // A code that earlier rows brought is the file's own, even on an item of this run.
        const bool brought_before = !file_code.empty() && file_codes_.contains(file_code);
        if (!file_code.empty()) file_codes_.add(file_code);
        struct Created {
            std::string name, type, code;
            long long rowid = 0;
        };
        std::optional<Created> created;
        std::optional<std::string> redrawn;  // the code an item of ours drew again
        bool kept = run_.row(row_label(r), [&] {
            created.reset();
            redrawn.reset();
            std::string code = text_in(sheet_, r, "sifra");
            std::string name = text_in(sheet_, r, "naziv");
            if (name.empty()) return false;
            auto read_price = optional_number(sheet_.cell(r, "cena"), "cena");
            if (!read_price || *read_price <= 0) return false;
            const double price = checked_price(*read_price, "cena");
            std::string unit = text_in(sheet_, r, "jedinica");
            if (unit.empty()) unit = DEFAULT_UNIT;
            std::string type = price_row_type(sheet_.cell(r, "tip_proizvoda"), code);

            std::string valid_from = optional_date(sheet_.cell(r, "vazi_od"), "vazi_od");
            if (valid_from.empty()) valid_from = today_;
            std::string valid_to = optional_date(sheet_.cell(r, "vazi_do"), "vazi_do");
            check_period(valid_from, valid_to);
            Value to = valid_to.empty() ? Value() : Value(valid_to);

            // By code and type (a code that another type's item carries fails the row); when the
            // code matches nothing or none is given, by exact name and type; only then is the
            // item created.
            std::optional<FoundItem> item;
            std::optional<FoundItem> ours;  // an item of this run under a drawn code that the row brings
            if (!code.empty()) {
                if (auto row = c_.query_one("SELECT rowid, id, code, type FROM materials WHERE code = ?", {code})) {
                    FoundItem found{(*row)[1].as_text(), (*row)[2].as_text(), (*row)[0].as_int(), (*row)[3].as_text()};
                    if (!brought_before && found.rowid > items_before_ && sequence_number(code))
                        ours = std::move(found);
                    else if (found.type == type)
                        item = std::move(found);
                    else
                        // The code names another item: never the price of a namesake of this type.
                        throw RowError("Šifra " + q(code) + " već postoji kao stavka tipa " + q(found.type) +
                                       ", a red je tipa " + q(type));
                }
            }
            if (!item) item = names_.find(name, type);
            const bool made_here = !item;
            // An item made by this row has no price yet.
            std::optional<Row> existing;
            if (!made_here)
                existing = c_.query_one("SELECT id FROM price_list WHERE material_id = ? AND valid_from = ? LIMIT 1",
                                        {item->id, valid_from});

            // Every value is read and checked: the writes.
            if (ours) {
                run_.savepoint();  // the drawn item's code changes on its prices too
                redrawn = draw_again(*ours);
                if (item && item->id == ours->id) item->code = *redrawn;
            }
            if (made_here) {
                item = FoundItem{new_uuid(), code.empty() ? sequence_of(type).next(drawn_clear()) : code};
                c_.execute(
                    "INSERT INTO materials (id, code, name, unit, type, row_version, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {item->id, item->code, name, unit, type, INITIAL_ROW_VERSION, now_, now_});
                run_.inserted("materials", item->id);
                created = Created{name, type, item->code, c_.last_insert_rowid()};
            }
            if (existing) {
                c_.execute("UPDATE price_list SET unit_price = ?, uom = ?, valid_to = ?, updated_at = ? WHERE id = ?",
                           {price, unit, to, now_, (*existing)[0]});
            } else {
                c_.execute(
                    "INSERT INTO price_list (id, material_id, sifra, unit_price, uom, valid_from, valid_to, is_active, "
                    "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {new_uuid(), item->id, item->code, price, unit, valid_from, to, IS_ACTIVE_TRUE, INITIAL_ROW_VERSION,
                     now_, now_});
            }
            return true;
        });
        if (!kept) return;
        ++count_;
        // Counted for the sequences only now: a row rolled back leaves its codes free again.
        if (redrawn) note_inserted(*redrawn);
        if (created) {
            note_inserted(created->code);
            names_.add(created->name, created->type, created->rowid);
        }
    }

    ImportOutcome finish() override {
        return {count_ > 0, "Successfully imported " + std::to_string(count_) + " price list entries from Excel"};
    }

private:
    ItemCodeSequence& sequence_of(const std::string& type) {
        return type == MATERIAL_TYPE_MATERIAL ? material_codes_ : fg_codes_;
    }
    std::function<bool(const std::string&)> drawn_clear() {
        return [this](const std::string& code) { return file_codes_.contains(code); };
    }
    void note_inserted(const std::string& code) {
        material_codes_.note_inserted(code);
        fg_codes_.note_inserted(code);
    }
    // An item this run made under a drawn code that a row of the file brings: it draws a new
    // one, on its prices too. Answers the new code.
    std::string draw_again(const FoundItem& item) {
        std::string code = sequence_of(item.type).next(drawn_clear());
        c_.execute("UPDATE materials SET code = ? WHERE rowid = ?", {code, item.rowid});
        c_.execute("UPDATE price_list SET sifra = ? WHERE material_id = ?", {code, item.id});
        return code;
    }

    const Sheet& sheet_;
    ImportRun& run_;
    Connection& c_;
    const std::string now_, today_;
    ItemCodeSequence material_codes_, fg_codes_;
    ItemNames names_;
    FileCodes file_codes_;
    const long long items_before_;  // the largest row id of an item before this run
    std::size_t count_ = 0;
};

// ---------------------------------------------------------------- BOM

// Rows are taken in sheet order; a group's version is written at its first row (from that
// row's description and validity) and its lines as their rows come. The errors are logged in
// the order of the groups: by product, then version, then row.
//
// A line's material: by its code in materijal_sifra (the BOM lines sheet's own column) when
// the row gives one; otherwise by the text of materijal (or materijal_naziv), as a name, else
// as a code, so that a name several materials share can be settled by typing the code.
class BomRows : public RowImport {
public:
    BomRows(const Sheet& sheet, ImportRun& run)
        : sheet_(sheet), run_(run), c_(run.conn), now_(get_current_datetime_utc_iso()), today_(get_current_date_iso()),
          version_column_(sheet.has_column("verzija") ? "verzija" : "bom_verzija"),
          material_column_(first_column(sheet, {"materijal", "materijal_naziv"})),
          code_column_(first_column(sheet, {"materijal_sifra"})),
          with_lines_((material_column_ || code_column_) && sheet.has_column("kolicina")) {
        if (!with_lines_)
            logger().warning(
                "BOM import: Excel fajl nema kolone 'materijal' i 'kolicina' - biće uvezene samo BOM verzije, bez "
                "stavki.");
        // The work orders' versions by product and version text, so the orders find them again.
        c_.execute("CREATE TEMP TABLE IF NOT EXISTS import_bom_links (wo_id TEXT, product TEXT, version TEXT)");
        c_.execute("DELETE FROM import_bom_links");
        c_.execute(
            "INSERT INTO import_bom_links SELECT w.id, v.product_code, v.version FROM work_orders w "
            "JOIN bom_versions v ON v.id = w.bom_version_id");
        c_.execute("UPDATE work_orders SET bom_version_id = NULL WHERE bom_version_id IS NOT NULL");
        c_.execute("DELETE FROM bom_items");
        c_.execute("DELETE FROM bom_versions");
    }

    void row(const SheetRow& r) override {
        // Checked for their length when the group's version is written.
        std::string product = sheet_.cell(r, "proizvod").as_trimmed_text();
        std::string version = sheet_.cell(r, version_column_).as_trimmed_text();
        if (product.empty() || version.empty()) return;
        std::optional<std::string> version_id = version_of(r, product, version);
        if (!version_id || !with_lines_) return;
        bool kept = run_.row(
            row_label(r),
            [&] {
                const std::string code = code_column_ ? text_in(sheet_, r, *code_column_) : std::string();
                const std::string name = material_column_ ? text_in(sheet_, r, *material_column_) : std::string();
                if (code.empty() && name.empty()) return false;
                std::string material_id;
                if (!code.empty()) {
                    auto material = find_item_by_code(c_, code, MATERIAL_TYPE_MATERIAL);
                    if (!material) throw RowError("Materijal sa šifrom " + q(code) + " nije pronađen");
                    material_id = (*material)[0].as_text();
                } else if (auto named = materials_.find(name, MATERIAL_TYPE_MATERIAL)) {
                    material_id = named->id;
                } else if (auto coded = find_item_by_code(c_, name, MATERIAL_TYPE_MATERIAL)) {
                    material_id = (*coded)[0].as_text();
                } else {
                    throw RowError("Materijal " + q(name) + " nije pronađen");
                }
                const double read = required_number(sheet_.cell(r, "kolicina"), "kolicina");
                if (read <= 0) return false;
                const double qty = field_figure(read, QUANTITY_DECIMALS, MIN_QUANTITY, MAX_QUANTITY, "Količina", "kolicina");
                std::string unit = text_in(sheet_, r, "jedinica");
                if (unit.empty()) unit = DEFAULT_UNIT;
                c_.execute(
                    "INSERT INTO bom_items (id, product_code, material_id, quantity_required, unit, version_id, "
                    "valid_from, valid_to, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)",
                    {new_uuid(), product, material_id, qty, unit, *version_id, today_, INITIAL_ROW_VERSION, now_, now_});
                return true;
            },
            {product, version, r.number});
        if (kept) ++items_;
    }

    ImportOutcome finish() override {
        c_.execute(
            "UPDATE work_orders SET bom_version_id = (SELECT v.id FROM bom_versions v JOIN import_bom_links l "
            "ON v.product_code = l.product AND v.version = l.version WHERE l.wo_id = work_orders.id) "
            "WHERE id IN (SELECT wo_id FROM import_bom_links)");
        c_.execute("DELETE FROM import_bom_links");
        return {versions_ + items_ > 0, "Successfully imported " + std::to_string(versions_) + " BOM versions and " +
                                            std::to_string(items_) + " items from Excel"};
    }

private:
    // The group's version: written at the group's first row; none when that failed (the
    // group's later rows are then passed over, as the group is).
    std::optional<std::string> version_of(const SheetRow& first, const std::string& product, const std::string& version) {
        // A group's rows usually stand together: the last group's version is at hand.
        if (last_group_ && last_group_->product == product && last_group_->version == version) return last_group_->id;
        last_group_ = Group{product, version, version_in_run(first, product, version)};
        return last_group_->id;
    }
    std::optional<std::string> version_in_run(const SheetRow& first, const std::string& product,
                                              const std::string& version) {
        if (auto row = c_.query_one("SELECT id FROM bom_versions WHERE product_code = ? AND version = ?", {product, version}))
            return (*row)[0].as_text();
        if (failed_groups_.count({product, version})) return std::nullopt;
        std::string version_id;
        bool inserted = run_.row(
            "Proizvod " + product + " v" + version,
            [&] {
                text_in(sheet_, first, "proizvod");
                text_in(sheet_, first, version_column_);
                std::string valid_from = optional_date(sheet_.cell(first, "vazi_od"), "vazi_od");
                if (valid_from.empty()) valid_from = today_;
                std::string valid_to = optional_date(sheet_.cell(first, "vazi_do"), "vazi_do");
                check_period(valid_from, valid_to);
                version_id = new_uuid();
                c_.execute(
                    "INSERT INTO bom_versions (id, product_code, version, description, valid_from, valid_to, is_active, "
                    "row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {version_id, product, version, text_in(sheet_, first, "opis"), valid_from,
                     valid_to.empty() ? Value() : Value(valid_to), IS_ACTIVE_TRUE, INITIAL_ROW_VERSION, now_, now_});
                return true;
            },
            {product, version, 0});
        if (!inserted) {
            failed_groups_.insert({product, version});
            return std::nullopt;
        }
        ++versions_;
        return version_id;
    }

    const Sheet& sheet_;
    ImportRun& run_;
    Connection& c_;
    const std::string now_, today_;
    const std::string version_column_;
    const std::optional<std::string> material_column_;  // the material's name (or code)
    const std::optional<std::string> code_column_;      // the material's code
    const bool with_lines_;
    std::set<std::pair<std::string, std::string>> failed_groups_;  // groups whose version failed
    struct Group {
        std::string product, version;
        std::optional<std::string> id;  // its version, none when that failed
    };
    std::optional<Group> last_group_;
    ItemNames materials_{c_, MATERIAL_TYPE_MATERIAL};
    std::size_t versions_ = 0, items_ = 0;
};

// ---------------------------------------------------------------- work orders

// A work order's quantity: a whole number, as a number or a text (a number with a fraction
// fails the row, so 1.9 never becomes 1); 0 or less is none (the row is skipped), and above 0
// it must lie in the range of the work-order dialogs (MIN_WO_QUANTITY to MAX_WO_QUANTITY).
std::optional<long long> order_quantity(const Cell& c, std::string_view column) {
    check_readable(c, column);
    if (blank(c)) throw RowError("Prazna količina u koloni " + q(column));
    auto not_whole = [&] { return RowError("Količina " + q(c.as_trimmed_text()) + " nije ceo broj"); };
    auto checked = [&](double whole, const std::string& shown) -> std::optional<long long> {
        if (whole <= 0) return std::nullopt;
        if (whole < MIN_WO_QUANTITY || whole > MAX_WO_QUANTITY)
            out_of_range("Količina", shown, column, std::to_string(MIN_WO_QUANTITY), std::to_string(MAX_WO_QUANTITY));
        return static_cast<long long>(whole);
    };
    if (c.is_text()) {
        std::string t = text(c, column);
        std::string_view digits = t;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            throw not_whole();
        // Past eighteen digits (leading zeros aside) a number is past every quantity.
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        long long v = 0;
        if (digits.size() <= 18) std::from_chars(digits.data(), digits.data() + digits.size(), v);
        const double whole = digits.size() <= 18 ? static_cast<double>(v) : 1e18;
        return checked(negative ? -whole : whole, t);
    }
    auto v = c.as_number();
    if (!v || !std::isfinite(*v)) throw not_whole();
    // Residue of a calculated cell (3.0000000000000004) still counts as the whole number.
    const double whole = std::nearbyint(*v);
    if (std::fabs(*v - whole) > 1e-9 * std::max(1.0, std::fabs(whole))) throw not_whole();
    return checked(whole, whole_text(whole));
}

const char* one_of(const std::string& value, std::initializer_list<const char*> allowed, const char* fallback) {
    for (const char* a : allowed)
        if (value == a) return a;
    return fallback;
}

class WorkOrderRows : public RowImport {
public:
    WorkOrderRows(const Sheet& sheet, ImportRun& run)
        : sheet_(sheet), run_(run), c(run.conn), now(get_current_datetime_utc_iso()), today(get_current_date_iso()) {
    // Active reservations give their quantity back before they go; what stays is stored at the
    // stock's decimals (0.1 + 0.2 reserved and given back leaves 0, not 4.4e-16).
    for (const Row& held : c.query(
             "SELECT i.id, i.reserved_stock - SUM(r.qty_reserved), m.type FROM inventory i "
             "JOIN wo_reservations r ON r.material_id = i.material_id AND r.status = ? "
             "JOIN materials m ON m.id = i.material_id GROUP BY i.id",
             {RESERVATION_STATUS_ACTIVE}))
        c.execute("UPDATE inventory SET reserved_stock = ?, updated_at = ? WHERE id = ?",
                  {stored_at(held[1].as_double(), held[2].as_text() == MATERIAL_TYPE_FG ? FG_STOCK_DECIMALS
                                                                                        : MATERIAL_STOCK_DECIMALS),
                   now, held[0]});
    c.execute("DELETE FROM finished_goods");
    c.execute("DELETE FROM wo_reservations");
    c.execute("DELETE FROM inventory_moves WHERE wo_id IS NOT NULL AND wo_id <> ''");
    c.execute("DELETE FROM work_orders");
    }

    void row(const SheetRow& r) override {
        const Sheet& sheet = sheet_;
        bool kept = run_.row(row_label(r), [&] {
            std::string product = text_in(sheet, r, "proizvod");
            if (product.empty()) return false;
            if (!find_item_by_code(c, product, MATERIAL_TYPE_FG))
                throw RowError("Proizvod " + q(product) + " nije pronađen");
            std::optional<long long> qty = order_quantity(sheet.cell(r, "kolicina"), "kolicina");
            if (!qty) return false;
            std::string due = optional_date(sheet.cell(r, "rok"), "rok");
            if (due.empty()) due = today;
            const char* priority = one_of(text_in(sheet, r, "prioritet"), {"Low", "Medium", "High", "Urgent"}, "Medium");
            const char* status = one_of(text_in(sheet, r, "status"),
                                        {WO_STATUS_PLANNED, WO_STATUS_RELEASED, WO_STATUS_IN_PROGRESS, WO_STATUS_COMPLETED},
                                        WO_STATUS_PLANNED);

            std::optional<Row> version;
            std::string wanted = text_in(sheet, r, "bom_verzija");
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
                {new_uuid(), *number, product, *qty, due, priority, status, version ? (*version)[0] : Value(),
                 INITIAL_ROW_VERSION, now, now});
            return true;
        });
        if (kept) ++count_;
    }

    ImportOutcome finish() override {
        return {count_ > 0, "Successfully imported " + std::to_string(count_) + " work orders from Excel"};
    }

private:
    const Sheet& sheet_;
    ImportRun& run_;
    Connection& c;
    const std::string now, today;
    std::size_t count_ = 0;
};

// ---------------------------------------------------------------- stock

struct StockKind {
    const char* type;         // item type whose stock is replaced
    const char* code_column;  // the first of the code columns
    const char* not_found;    // "Materijal" / "Proizvod"
    bool layers;              // FIFO layers and prices (materials)
    int decimals;             // of a quantity the program itself stores
};

// A material's stock holds up to the BOM quantities' decimals: backflush consumes a line's
// quantity (4 decimals) times a whole order quantity, and the stock sheet brings that back.
// Finished goods come in whole from backflush and in hundredths from their receipts.
const StockKind kMaterialStock{MATERIAL_TYPE_MATERIAL, "materijal", "Materijal", true, MATERIAL_STOCK_DECIMALS};
const StockKind kFinishedGoodsStock{MATERIAL_TYPE_FG, "proizvod", "Proizvod", false, FG_STOCK_DECIMALS};

// An item's old stock, layers and moves go when the first of its rows is imported (or skipped
// for its quantity); an item whose rows all fail keeps them as they were (and a sheet with a
// failed row is rolled back whole at the end). Items the sheet does not name lose theirs at
// the end.
//
// The old layers and moves stay while the rows are read and go together at the end: those of
// the table before the run are the rows up to its largest row id then (SQLite numbers new rows
// past it), so a row writes only its own layer, move and stock row and can take them back
// without a savepoint. An item's old stock row is rewritten in place by its first row. Only a
// table whose row ids reach the largest number (where SQLite numbers new rows at random) has
// each item's old rows deleted by its first row instead, in a savepoint.
class StockRows : public RowImport {
public:
    StockRows(const Sheet& sheet, ImportRun& run, const StockKind& kind)
        : sheet_(sheet), run_(run), c(run.conn), kind(kind), now(get_current_datetime_iso()), today(get_current_date_iso()),
          qty_column(sheet.has_column("kolicina") ? "kolicina" : "na_zalihama"), has_min(sheet.has_column("min")),
          has_max(sheet.has_column("max")), layers_before(largest_rowid("fifo_layers")),
          moves_before(largest_rowid("inventory_moves")),
          per_item(layers_before == std::numeric_limits<long long>::max() ||
                   moves_before == std::numeric_limits<long long>::max()) {}

    void row(const SheetRow& r) override {
        const Sheet& sheet = sheet_;
        bool found = false;  // the row's item was found
        long long item_rowid = 0;
        State before = State::None;
        std::optional<State> after;  // what the row made of its item, when it got that far
        bool kept = run_.row(row_label(r), [&] {
            std::string code = first_text(sheet, r, {kind.code_column, "code", "sifra"});
            std::string name = first_text(sheet, r, {"naziv", "name"});
            if (code.empty() && name.empty()) return false;
            std::optional<FoundItem> item;
            if (!code.empty())
                if (auto row = c.query_one("SELECT rowid, id, code FROM materials WHERE code = ? AND type = ? LIMIT 1",
                                           {code, kind.type}))
                    item = FoundItem{(*row)[1].as_text(), (*row)[2].as_text(), (*row)[0].as_int(), kind.type};
            if (!item && !name.empty()) item = names.find(name, kind.type);
            if (!item) throw RowError(std::string(kind.not_found) + " " + q(code.empty() ? name : code) + " nije pronađen");
            const Value material_id(item->id);
            const Value sifra(item->code);
            found = true;
            item_rowid = item->rowid;
            before = state_of(item_rowid);
            const bool first_of_item = before != State::Cleared && before != State::Stocked;
            if (per_item && first_of_item) {
                // Undone with the row's savepoint when the row fails further on.
                run_.savepoint();
                if (kind.layers) c.execute("DELETE FROM fifo_layers WHERE material_id = ?", {material_id});
                c.execute("DELETE FROM inventory_moves WHERE material_id = ?", {material_id});
                c.execute("DELETE FROM inventory WHERE material_id = ?", {material_id});
            }

            // Judged and stored as the stock field shows it: the residue that the program's own
            // subtractions leave is no quantity of its own (a material that backflush used up
            // keeps 2.8e-17, 5.0001 less 5 is 9.999999999976694e-05).
            const double read = required_number(sheet.cell(r, qty_column), qty_column);
            const double shown = field_value(read, kind.decimals).value_or(read);
            if (shown <= 0) {
                after = first_of_item ? State::Cleared : before;
                return false;
            }
            const double qty = field_figure(read, kind.decimals, MIN_QUANTITY, MAX_QUANTITY, "Količina", qty_column);
            const double min = has_min ? field_figure(number_or_zero(sheet.cell(r, "min"), "min"), STOCK_DECIMALS,
                                                      MIN_STOCK, MAX_STOCK, "Minimum", "min")
                                       : 0.0;
            const double max = has_max ? field_figure(number_or_zero(sheet.cell(r, "max"), "max"), STOCK_DECIMALS,
                                                      MIN_STOCK, MAX_STOCK, "Maksimum", "max")
                                       : 0.0;

            Value price;
            if (kind.layers) {
                const char* price_column = blank(sheet.cell(r, "cena")) ? "price" : "cena";
                std::optional<double> read_price = optional_number(sheet.cell(r, price_column), price_column);
                price = read_price && *read_price > 0 ? checked_price(*read_price, price_column)
                                                      : read_price.value_or(0.0);
                if (!read_price || *read_price <= 0) {
                    auto active = c.query_one(
                        "SELECT unit_price FROM price_list WHERE material_id = ? AND is_active = 1 "
                        "ORDER BY valid_from DESC LIMIT 1",
                        {material_id});
                    if (active)
                        price = stored_at((*active)[0].as_double(), PRICE_DECIMALS);
                    else if (read_price && *read_price < 0)
                        // No price to fall back on: a negative cost would poison every later
                        // FIFO costing of this layer.
                        throw RowError("Negativna cena u koloni 'cena': " + format_plain(*read_price));
                }
            }
            // The stock row this run has built for the item already, which the row adds to: the
            // sum may not pass what a stock holds, or the next import of the exported stock
            // would refuse it.
            std::optional<Row> stock;
            double sum = qty;
            if (before == State::Stocked) {
                stock = c.query_one("SELECT id, current_stock FROM inventory WHERE material_id = ?", {material_id});
                if (stock) {
                    sum = stored_at((*stock)[1].as_double() + qty, kind.decimals);
                    if (!(qty_sign(sum - MAX_STOCK) <= 0))
                        throw RowError("Zbir količina za " + q(sifra.as_text()) + " u koloni " + q(qty_column) + " je " +
                                       format_plain(sum) + ", više od najveće zalihe " + format_plain(MAX_STOCK));
                }
            }

            // Every value is read and checked: the writes, the stock row last.
            if (kind.layers) {
                std::string layer = new_uuid();
                c.execute(
                    "INSERT INTO fifo_layers (id, material_id, sifra, qty_received, qty_remaining, unit_price, "
                    "received_date, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {layer, material_id, sifra, qty, qty, price, today, INITIAL_ROW_VERSION, now, now});
                run_.inserted("fifo_layers", std::move(layer));
            }
            std::string move = new_uuid();
            c.execute(
                "INSERT INTO inventory_moves (id, material_id, sifra, qty, move_type, unit_price, timestamp, wo_id, "
                "reference, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?)",
                {move, material_id, sifra, qty, MOVE_TYPE_IN, price, today, kImportReference, INITIAL_ROW_VERSION, now,
                 now});
            run_.inserted("inventory_moves", std::move(move));

            if (stock) {
                c.execute(
                    "UPDATE inventory SET current_stock = ?, "
                    "min_stock = CASE WHEN ? THEN ? ELSE min_stock END, "
                    "max_stock = CASE WHEN ? THEN ? ELSE max_stock END, updated_at = ? WHERE id = ?",
                    {sum, has_min, min, has_max, max, now, (*stock)[0]});
            } else {
                // A new stock row, in place of the old one where there is one. The reservations
                // that are still open keep holding their quantity.
                const std::string id = new_uuid();
                const double reserved = stored_at(
                    (*c.query_one("SELECT COALESCE(SUM(qty_reserved), 0.0) FROM wo_reservations "
                                  "WHERE material_id = ? AND status = ?",
                                  {material_id, RESERVATION_STATUS_ACTIVE}))[0]
                        .as_double(),
                    kind.decimals);
                const long long rewritten = c.execute(
                    "UPDATE inventory SET id = ?, sifra = ?, current_stock = ?, reserved_stock = ?, min_stock = ?, "
                    "max_stock = ?, row_version = ?, created_at = ?, updated_at = ? WHERE material_id = ?",
                    {id, sifra, qty, reserved, min, max, INITIAL_ROW_VERSION, now, now, material_id});
                if (rewritten == 0)
                    c.execute(
                        "INSERT INTO inventory (id, material_id, sifra, current_stock, reserved_stock, min_stock, "
                        "max_stock, row_version, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {id, material_id, sifra, qty, reserved, min, max, INITIAL_ROW_VERSION, now, now});
            }
            after = State::Stocked;
            return true;
        });
        if (kept) ++count_;
        if (after)
            set_state(item_rowid, *after);
        else if (found && before == State::None)
            set_state(item_rowid, State::KeptOld);
    }

    ImportOutcome finish() override {
        // The items the sheet named, with what became of them.
        c.execute("CREATE TEMP TABLE IF NOT EXISTS import_stock_items (item INTEGER PRIMARY KEY, state INTEGER NOT NULL)");
        c.execute("DELETE FROM import_stock_items");
        states.each_entry([&](std::uint64_t item, std::int64_t state) {
            c.execute("INSERT INTO import_stock_items VALUES (?, ?)", {static_cast<long long>(item), state});
        });
        const Params type{kind.type};
        // Old layers and moves go, but for the items whose rows all failed (all that the sheet
        // named, when each item's went with its first row).
        const std::string keep_layers = per_item ? "SELECT item FROM import_stock_items"
                                                 : "SELECT item FROM import_stock_items WHERE state = " +
                                                       std::to_string(static_cast<int>(State::KeptOld));
        const std::string old_of_others =
            " AND material_id IN (SELECT id FROM materials WHERE type = ? AND rowid NOT IN (" + keep_layers + "))";
        if (kind.layers)
            c.execute("DELETE FROM fifo_layers WHERE rowid <= " + std::to_string(layers_before) + old_of_others, type);
        c.execute("DELETE FROM inventory_moves WHERE rowid <= " + std::to_string(moves_before) + old_of_others, type);
        // Stock rows go, but for the items imported and those whose rows all failed.
        c.execute("DELETE FROM inventory WHERE material_id IN (SELECT id FROM materials WHERE type = ? AND rowid NOT IN "
                  "(SELECT item FROM import_stock_items WHERE state IN (" +
                      std::to_string(static_cast<int>(State::KeptOld)) + ", " +
                      std::to_string(static_cast<int>(State::Stocked)) + ")))",
                  type);
        c.execute("DELETE FROM import_stock_items");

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
                {new_uuid(), held[0], held[1], stored_at(held[2].as_double(), kind.decimals), INITIAL_ROW_VERSION, now, now});
        return {count_ > 0, std::string("Successfully imported ") + std::to_string(count_) +
                                (kind.layers ? " inventory entries from Excel" : " finished goods inventory entries from Excel")};
    }

private:
    // What the sheet has done to an item so far.
    enum class State : std::int64_t {
        None = 0,     // not named yet
        KeptOld = 1,  // named only by rows that failed: it keeps its old stock
        Cleared = 2,  // its old stock goes; no row has brought it stock yet
        Stocked = 3,  // its old stock goes; its stock row is this run's
    };
    State state_of(long long item) {
        const std::int64_t* s = states.first(static_cast<std::uint64_t>(item));
        return s ? static_cast<State>(*s) : State::None;
    }
    void set_state(long long item, State s) {
        if (std::int64_t* held = states.first(static_cast<std::uint64_t>(item)))
            *held = static_cast<std::int64_t>(s);
        else
            states.insert(static_cast<std::uint64_t>(item), static_cast<std::int64_t>(s));
    }
    long long largest_rowid(const char* table) {
        return (*c.query_one(std::string("SELECT COALESCE(MAX(rowid), 0) FROM ") + table))[0].as_int();
    }

    const Sheet& sheet_;
    ImportRun& run_;
    Connection& c;
    const StockKind& kind;
    const std::string now, today;
    const std::string qty_column;
    const bool has_min, has_max;
    const long long layers_before, moves_before;  // the largest row ids before the run
    const bool per_item;                          // each item's old rows go with its first row
    FlatKeys states;                              // by the item's row id
    ItemNames names{c, kind.type};
    std::size_t count_ = 0;
};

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
        db, read_limits_, last_import_, file_path, "price list", OnRowError::KeepOthers, {"naziv", "cena", "jedinica"},
        [](const Sheet& s) { return missing_columns(s, {{"naziv", {}}, {"cena", {}}, {"jedinica", {}}}); },
        [](const Sheet& s, ImportRun& run) { return std::make_unique<PriceRows>(s, run); });
}

bool ExcelService::import_bom(const std::string& file_path, const Database& db) {
    return run_import(
        db, read_limits_, last_import_, file_path, "BOM", OnRowError::ReplaceNothing, {"proizvod", "verzija"},
        [](const Sheet& s) { return missing_columns(s, {{"proizvod", {}}, {"verzija", {"bom_verzija"}}}); },
        [](const Sheet& s, ImportRun& run) { return std::make_unique<BomRows>(s, run); });
}

bool ExcelService::import_work_orders(const std::string& file_path, const Database& db) {
    return run_import(
        db, read_limits_, last_import_, file_path, "work orders", OnRowError::ReplaceNothing, {"proizvod", "kolicina"},
        [](const Sheet& s) { return missing_columns(s, {{"proizvod", {}}, {"kolicina", {}}}); },
        [](const Sheet& s, ImportRun& run) { return std::make_unique<WorkOrderRows>(s, run); });
}

bool ExcelService::import_inventory(const std::string& file_path, const Database& db) {
    return run_import(
        db, read_limits_, last_import_, file_path, "inventory", OnRowError::ReplaceNothing, {"materijal", "kolicina"},
        [](const Sheet& s) {
            return missing_columns(s, {{"materijal", {"code", "sifra", "naziv"}}, {"kolicina", {"na_zalihama"}}});
        },
        [](const Sheet& s, ImportRun& run) { return std::make_unique<StockRows>(s, run, kMaterialStock); });
}

bool ExcelService::import_finished_goods_inventory(const std::string& file_path, const Database& db) {
    return run_import(
        db, read_limits_, last_import_, file_path, "finished goods inventory", OnRowError::ReplaceNothing, {"proizvod", "kolicina"},
        [](const Sheet& s) {
            return missing_columns(s, {{"proizvod", {"code", "sifra", "naziv", "name"}}, {"kolicina", {"na_zalihama"}}});
        },
        [](const Sheet& s, ImportRun& run) { return std::make_unique<StockRows>(s, run, kFinishedGoodsStock); });
}

}  // namespace torva::plant
