#pragma once
// Workbook files (.xlsx): a writer over libxlsxwriter and our own reader over libzip.
//
// Writing: texts are always written as texts (a text beginning with "=" is never a formula),
// numbers as numbers, NULL as an empty cell. The file is written under a temporary name in the
// target folder and renamed over the target at the end, so a failed write never leaves a broken
// file behind or destroys the old one.
//
// Reading: the first sheet of a workbook, found through the package relationships; shared and
// inline strings, numbers, booleans, error cells, cached formula values and date-styled numbers
// (both date systems). The reader reads entries by name and never extracts to disk; it parses
// the worksheet and shared strings with a scanner of its own, in pieces while they unpack, caps
// rows, cells, memory and unpacked sizes, refuses DTDs and entities other than XML's own, and
// fails with a WorkbookError for anything that is no workbook.
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/value.h"
#include "common/error_trace.h"

namespace torva::xlsx {

// ---------------------------------------------------------------- errors

class WorkbookError : public TracedError {
public:
    enum class Kind {
        NotFound,          // writing: the target folder is missing; reading: the file is missing
        PermissionDenied,  // not writable / not readable, or locked by another program
        InvalidFormat,     // not an .xlsx workbook, a damaged one, a DTD, or past the reader's caps
        Other,             // any other failure
    };
    WorkbookError(Kind kind, const std::string& message) : TracedError(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The failure kind of a system error number (errno) met while opening, creating or renaming a file.
WorkbookError::Kind classify_errno(int err);

// The folder of the temporary files that reading and writing workbooks make: TMPDIR when it
// names a folder, else /tmp (never the working folder or "/", which a TMPDIR naming nothing
// would give).
std::string temporary_folder();

// ---------------------------------------------------------------- writer

// The longest text a cell holds, in characters; a longer one cannot be written.
inline constexpr std::size_t kMaxCellTextChars = 32767;
// The characters (code points) of a UTF-8 text, as the cell limit counts them.
std::size_t text_chars(std::string_view utf8);
// A UTF-8 text cut after its first n characters.
std::string first_chars(std::string_view utf8, std::size_t n);

// A cell style of the writer. Colours are 0xRRGGBB.
struct CellStyle {
    enum class HAlign { General, Left, Center, Right };
    enum class VAlign { Bottom, Top, Center };
    bool bold = false;
    std::optional<std::uint32_t> font_color;
    std::optional<std::uint32_t> fill_color;  // solid fill
    bool thin_border = false;                 // a thin line on all four sides
    HAlign h_align = HAlign::General;
    VAlign v_align = VAlign::Bottom;
    std::string num_format;  // e.g. "0.00"; empty: General
};

// Builds one workbook and saves it atomically. Rows and columns count from 0. Rows are written
// in order (a row's cells in any order): each row goes to a temporary file in temporary_folder()
// once the next one begins, so a sheet of any length takes the memory of one row, and its room
// on that disk until save(). Every operation throws WorkbookError on failure (a failed
// allocation: std::bad_alloc); nothing reaches the target before save(). Numbers are written
// with a "." point whatever the locale.
class WorkbookWriter {
public:
    using StyleId = int;  // 0 = no style
    explicit WorkbookWriter(std::string target_path);
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Adds a sheet and makes it current; empty name: the default ("Sheet1", "Sheet2", ...).
    // Writing into a writer without a sheet adds the default one first.
    void add_sheet(const std::string& name = {});
    StyleId add_style(const CellStyle& style);

    void write_text(int row, int col, std::string_view text, StyleId style = 0);
    void write_number(int row, int col, double value, StyleId style = 0);
    // An empty cell; it is only written (as a styled blank) when a style is given.
    void write_blank(int row, int col, StyleId style = 0);
    // Integer or real: a number; text: a text; NULL: an empty cell. NaN is written empty, an
    // infinity as the text "inf" / "-inf".
    void write_value(int row, int col, const sqlite::Value& value, StyleId style = 0);
    // Width in characters of the columns first..last.
    void set_column_width(int first_col, int last_col, double width);

    // Writes the workbook to a temporary file beside the target and renames it over the target.
    void save();

    const std::string& target_path() const { return target_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string target_;
};

// The shared table export: one sheet (default name) with the header row and one row per record,
// no index column. Writes the header only for no rows. Throws WorkbookError.
void write_table_workbook(const std::string& path, const std::vector<std::string>& headers,
                          const std::vector<std::vector<sqlite::Value>>& rows);

// The same without throwing, for the views' exports that tell a permission failure (file open in
// another program or not writable) apart from any other failure.
struct TableExportResult {
    enum class Status { Ok, PermissionDenied, Failed };
    Status status = Status::Ok;
    std::string error_message;            // the failure's text (empty on success)
    std::optional<WorkbookError> error;   // the failure with its trace, for the log
    bool ok() const { return status == Status::Ok; }
    bool permission_denied() const { return status == Status::PermissionDenied; }
};
TableExportResult export_table_workbook(const std::string& path, const std::vector<std::string>& headers,
                                        const std::vector<std::vector<sqlite::Value>>& rows) noexcept;
// Runs `write` (which writes and saves a workbook) and tells its failure apart the same way; a
// failed allocation fails with kOutOfMemory.
TableExportResult run_table_export(const std::function<void()>& write) noexcept;
inline constexpr const char* kOutOfMemory = "Not enough memory to write the workbook";

// ---------------------------------------------------------------- reader

namespace detail {
struct TextBlock;

// A text held by the cells that share it (copies of a cell, the cells of one shared string):
// its header, then its bytes. A text of its own (an inline string, an error code) counts its
// holders in its header. The shared strings of a workbook lie many to a block instead (see
// TextBlock), which counts the holders of all its texts.
struct SharedText {
    // A text of its own: the count of its holders. A text of a block: its distance from the
    // block's start, in units of 4 bytes.
    std::uint32_t word;
    // Its length in bytes; the top bit marks a text of a block.
    std::uint32_t bits;

    static constexpr std::uint32_t kInBlock = 1u << 31;
    std::size_t size() const { return bits & ~kInBlock; }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view view() const { return {data(), size()}; }
    // A text of its own holding a copy of `text`, with one holder.
    static SharedText* make(std::string_view text);
    static void hold(SharedText* t) noexcept;
    static void drop(SharedText* t) noexcept;
};

// Texts stored one after another in one allocation, or in a file the reader maps (store):
// the block goes when the last holder of any of its texts lets go.
struct TextBlock {
    std::atomic<std::uint64_t> holders;
    class TextStore* store;  // the mapped file it lies in; null for an allocation of its own
    static TextBlock* of(const SharedText* t) {
        return reinterpret_cast<TextBlock*>(const_cast<char*>(reinterpret_cast<const char*>(t)) -
                                            static_cast<std::size_t>(t->word) * 4);
    }
    // Frees a block without holders.
    static void gone(TextBlock* b) noexcept;
};

inline void SharedText::hold(SharedText* t) noexcept {
    if (t->bits & kInBlock)
        TextBlock::of(t)->holders.fetch_add(1, std::memory_order_relaxed);
    else
        std::atomic_ref<std::uint32_t>(t->word).fetch_add(1, std::memory_order_relaxed);
}
inline void SharedText::drop(SharedText* t) noexcept {
    if (t->bits & kInBlock) {
        TextBlock* b = TextBlock::of(t);
        if (b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) TextBlock::gone(b);
    } else if (std::atomic_ref<std::uint32_t>(t->word).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ::operator delete(t);
    }
}
}  // namespace detail

// One cell as read: empty (also an absent cell or an empty text), number, text, boolean,
// error ("#N/A", "#DIV/0!", ...) or date (a number styled as a date or time). Two kinds hold
// no value a caller may use: a formula saved without its computed value (the program that
// wrote it never calculated it), holding the formula, and a number cell whose text is no
// number, holding that text. Sixteen bytes: texts are shared between copies, so a sheet's
// cells of one shared string hold it once.
class Cell {
public:
    enum class Type : std::uint8_t { Empty, Number, Text, Bool, Error, Date, Formula, BadNumber };

    Cell() noexcept = default;
    Cell(const Cell& o) noexcept : type_(o.type_), bits_(o.bits_) {
        if (holds_text()) detail::SharedText::hold(shared());
    }
    Cell(Cell&& o) noexcept : type_(o.type_), bits_(o.bits_) { o.type_ = Type::Empty; }
    Cell& operator=(const Cell& o) noexcept {
        Cell copy(o);
        swap(copy);
        return *this;
    }
    Cell& operator=(Cell&& o) noexcept {
        Cell moved(std::move(o));
        swap(moved);
        return *this;
    }
    ~Cell() {
        if (holds_text()) detail::SharedText::drop(shared());
    }
    void swap(Cell& o) noexcept {
        std::swap(type_, o.type_);
        std::swap(bits_, o.bits_);
    }

    static Cell number(double v) { return Cell(Type::Number, std::bit_cast<std::uint64_t>(v)); }
    static Cell text(std::string_view s) { return s.empty() ? Cell() : with_text(Type::Text, s); }
    static Cell boolean(bool b) { return Cell(Type::Bool, std::bit_cast<std::uint64_t>(b ? 1.0 : 0.0)); }
    static Cell error(std::string_view code) { return with_text(Type::Error, code); }
    // A date from its serial number in the 1900 date system (the 1904 system is converted
    // when the sheet is read).
    static Cell date(double serial_1900) { return Cell(Type::Date, std::bit_cast<std::uint64_t>(serial_1900)); }
    // A formula without its value; `formula` without the leading "=" (it may be empty, for a
    // cell of a shared formula).
    static Cell uncalculated(std::string_view formula) { return with_text(Type::Formula, formula); }
    // A number cell whose text is no number.
    static Cell bad_number(std::string_view text) { return with_text(Type::BadNumber, text); }

    Type type() const { return type_; }
    bool is_empty() const { return type_ == Type::Empty; }
    bool is_number() const { return type_ == Type::Number; }
    bool is_text() const { return type_ == Type::Text; }
    bool is_bool() const { return type_ == Type::Bool; }
    bool is_error() const { return type_ == Type::Error; }
    bool is_date() const { return type_ == Type::Date; }
    bool is_uncalculated() const { return type_ == Type::Formula; }
    bool is_bad_number() const { return type_ == Type::BadNumber; }
    // A cell that holds something, but no value: an uncalculated formula or a bad number.
    bool is_unreadable() const { return is_uncalculated() || is_bad_number(); }

    // Number: its value; Bool: 1 or 0; Date: its 1900-system serial; otherwise 0.
    double raw_number() const { return holds_number() ? std::bit_cast<double>(bits_) : 0.0; }
    // Text: the text; Error: the error code; Formula: the formula; BadNumber: its text;
    // otherwise empty. Valid as long as the cell (or a copy of it) lives.
    std::string_view raw_text() const { return holds_text() ? shared()->view() : std::string_view(); }

    // The cell as text: a text as it stands; a whole number without a decimal part (100234 ->
    // "100234"), another in its shortest form ("2.5"); TRUE / FALSE; the error code; a date as
    // "YYYY-MM-DD" (with " HH:MM:SS" when it has a time of day, a time alone as "HH:MM:SS");
    // an uncalculated formula as "=" and its formula; a bad number as its text; empty for an
    // empty cell.
    std::string as_text() const;
    // as_text() without surrounding white space.
    std::string as_trimmed_text() const;
    // Number, boolean or date serial as a number; a text that is a number as a whole (blanks
    // around it allowed) as that number; otherwise (empty, error, other text, uncalculated
    // formula, bad number) none.
    std::optional<double> as_number() const;
    // A date cell as its day "YYYY-MM-DD"; any other non-empty cell as its trimmed text cut to
    // its first ten characters (a date with a time of day typed as text); empty: "".
    std::string as_date_text() const;

    bool operator==(const Cell& o) const;

private:
    friend struct CellAccess;  // the reader's own cells
    Cell(Type t, std::uint64_t bits) noexcept : type_(t), bits_(bits) {}
    static Cell with_text(Type t, std::string_view s) {
        return Cell(t, reinterpret_cast<std::uintptr_t>(detail::SharedText::make(s)));
    }
    bool holds_text() const {
        return type_ == Type::Text || type_ == Type::Error || type_ == Type::Formula || type_ == Type::BadNumber;
    }
    bool holds_number() const { return type_ == Type::Number || type_ == Type::Bool || type_ == Type::Date; }
    detail::SharedText* shared() const { return reinterpret_cast<detail::SharedText*>(static_cast<std::uintptr_t>(bits_)); }

    Type type_ = Type::Empty;
    std::uint64_t bits_ = 0;  // the number's bits, or the SharedText of a text or error
};

// A data row: its number in the sheet (1-based, as the spreadsheet program shows it) and its
// cells by column position (column A = 0); cells past the row's last one are absent (empty).
struct SheetRow {
    int number = 0;
    std::vector<Cell> cells;
    const Cell& at(std::size_t col) const;
};

// The first sheet of a workbook: its header row (the sheet's first row that holds a cell), with
// every header trimmed and lower-cased, and its data rows below in sheet order. Rows without a
// non-empty cell are left out; the others keep their sheet numbers.
struct Sheet {
    std::string name;
    std::vector<std::string> headers;       // by column position; "" for a blank header cell
    std::vector<std::string> header_texts;  // the same header cells as written (for messages)
    int header_row_number = 0;         // 0 when the sheet is empty
    std::vector<SheetRow> rows;

    // The position of the first column with this header (compared as given: pass it lower-case),
    // or none.
    std::optional<std::size_t> column(std::string_view header) const;
    bool has_column(std::string_view header) const { return column(header).has_value(); }
    // The row's cell under that header; an empty cell when the sheet has no such column.
    const Cell& cell(const SheetRow& row, std::string_view header) const;
};

// Caps of the reader. Whatever a file holds, reading it takes no more memory than the sheet
// it returns allows (max_sheet_bytes) plus a fixed amount for the pieces in flight.
struct ReadLimits {
    // Row elements of the sheet, counted as they are read, with or without a number.
    std::uint64_t max_rows = 1'048'576;
    // Cell slots the rows hold: a row holds one for every column up to its last cell, so one
    // cell far right costs as much as a full row. Sixteen columns of every possible row.
    std::uint64_t max_cells = 16'777'216;
    // Memory the returned sheet may take: its rows, cell slots and texts (shared strings
    // included). A read that hands its rows on keeps only the shared strings, so only they
    // count: its answer is the same however quickly the rows are taken, and the rows in flight
    // are bounded by the pieces in flight and the caps on rows and cells.
    std::uint64_t max_sheet_bytes = 384ull << 20;
    // One unpacked part. The worksheet and its shared strings may unpack to as much as a sheet
    // at the caps above takes as XML (about four times its memory); the other parts are small.
    std::uint64_t max_part_bytes = 4 * max_sheet_bytes;
    std::uint64_t max_total_bytes = max_part_bytes + max_sheet_bytes;  // all parts read
    // A part that grows past ratio_grace_bytes may not exceed max_ratio times its packed size.
    std::uint64_t ratio_grace_bytes = 4ull << 20;
    std::uint64_t max_ratio = 200;
    // Threads that parse: 0 for one per core the process may run on (at most 8); 1 reads
    // everything on the calling thread.
    unsigned threads = 0;
    // Large parts are parsed in pieces of about this size, so memory stays bounded and the
    // threads share the work.
    std::size_t piece_bytes = 1u << 20;
    // A read that hands its rows on keeps the shared strings of a part that claims to unpack to
    // more than this in an unnamed file of its own, mapped, so they lie in the system's file
    // cache rather than in the process's memory. Where no such file can be made they are held in
    // memory, and then may take half of max_sheet_bytes only, leaving the other half to what the
    // caller holds for the rows (a larger table is refused, naming the temporary folder).
    std::uint64_t stored_strings_bytes = 64ull << 20;
};

// Reads the first sheet of the .xlsx file at path. Throws WorkbookError: NotFound (no such
// file), PermissionDenied (not readable), InvalidFormat (not a regular file, not an .xlsx
// workbook, damaged, a DTD; a sheet past the caps, told as too large), Other. A named pipe,
// socket or device fails at once: the reader never blocks on opening it.
Sheet read_first_sheet(const std::string& path, const ReadLimits& limits = {});

// Reads the first sheet as read_first_sheet does, but hands its rows on as they are read
// instead of keeping them, so memory stays bounded by the shared strings and the pieces in
// flight whatever the sheet's length; a sheet is refused or read for what it holds alone, never
// for how long the callbacks take. on_header gets the sheet without rows once its header
// row is read (at the end, for a sheet without one), then on_row every data row in sheet
// order. Rows that stand out of order in the file fail the read as a damaged workbook, after
// the rows before them were handed on. A failure of a callback ends the read and passes on
// unchanged; the read's own failures are those of read_first_sheet.
void stream_first_sheet(const std::string& path, const std::function<void(const Sheet&)>& on_header,
                        const std::function<void(const SheetRow&)>& on_row, const ReadLimits& limits = {});

// Header text as the reader sets it: trimmed and lower-cased.
std::string normalize_header(std::string_view text);

}  // namespace torva::xlsx
