#pragma once
// Workbook files (.xlsx): a writer over libxlsxwriter and our own reader over libzip and
// QXmlStreamReader.
//
// Writing: texts are always written as texts (a text beginning with "=" is never a formula),
// numbers as numbers, NULL as an empty cell. The file is written under a temporary name in the
// target folder and renamed over the target at the end, so a failed write never leaves a broken
// file behind or destroys the old one.
//
// Reading: the first sheet of a workbook, found through the package relationships; shared and
// inline strings, numbers, booleans, error cells, cached formula values and date-styled numbers
// (both date systems). The reader reads entries by name into memory only, caps what it
// decompresses, refuses DTDs, and fails with a WorkbookError for anything that is no workbook.
#include <cstdint>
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

// Builds one workbook in memory and saves it atomically. Rows and columns count from 0.
// Every operation throws WorkbookError on failure; nothing reaches the target before save().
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

// ---------------------------------------------------------------- reader

// One cell as read: empty (also an absent cell or an empty text), number, text, boolean,
// error ("#N/A", "#DIV/0!", ...) or date (a number styled as a date or time).
class Cell {
public:
    enum class Type : std::uint8_t { Empty, Number, Text, Bool, Error, Date };

    Cell() = default;
    static Cell number(double v) { return Cell(Type::Number, v, {}); }
    static Cell text(std::string s) { return s.empty() ? Cell() : Cell(Type::Text, 0.0, std::move(s)); }
    static Cell boolean(bool b) { return Cell(Type::Bool, b ? 1.0 : 0.0, {}); }
    static Cell error(std::string code) { return Cell(Type::Error, 0.0, std::move(code)); }
    // A date from its serial number in the 1900 date system (the 1904 system is converted
    // when the sheet is read).
    static Cell date(double serial_1900) { return Cell(Type::Date, serial_1900, {}); }

    Type type() const { return type_; }
    bool is_empty() const { return type_ == Type::Empty; }
    bool is_number() const { return type_ == Type::Number; }
    bool is_text() const { return type_ == Type::Text; }
    bool is_bool() const { return type_ == Type::Bool; }
    bool is_error() const { return type_ == Type::Error; }
    bool is_date() const { return type_ == Type::Date; }

    // Number: its value; Bool: 1 or 0; Date: its 1900-system serial; otherwise 0.
    double raw_number() const { return num_; }
    // Text: the text; Error: the error code; otherwise empty.
    const std::string& raw_text() const { return str_; }

    // The cell as text: a text as it stands; a whole number without a decimal part (100234 ->
    // "100234"), another in its shortest form ("2.5"); TRUE / FALSE; the error code; a date as
    // "YYYY-MM-DD" (with " HH:MM:SS" when it has a time of day, a time alone as "HH:MM:SS");
    // empty for an empty cell.
    std::string as_text() const;
    // as_text() without surrounding white space.
    std::string as_trimmed_text() const;
    // Number, boolean or date serial as a number; a text that is a number as a whole (blanks
    // around it allowed) as that number; otherwise (empty, error, other text) none.
    std::optional<double> as_number() const;
    // A date cell as its day "YYYY-MM-DD"; any other non-empty cell as its trimmed text cut to
    // its first ten characters (a date with a time of day typed as text); empty: "".
    std::string as_date_text() const;

    bool operator==(const Cell& o) const { return type_ == o.type_ && num_ == o.num_ && str_ == o.str_; }

private:
    Cell(Type t, double n, std::string s) : type_(t), num_(n), str_(std::move(s)) {}
    Type type_ = Type::Empty;
    double num_ = 0.0;
    std::string str_;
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

// Caps of the reader against hostile files.
struct ReadLimits {
    std::uint64_t max_part_bytes = 256ull << 20;    // one decompressed part
    std::uint64_t max_total_bytes = 512ull << 20;   // all parts read
    // A part that grows past ratio_grace_bytes may not exceed max_ratio times its compressed size.
    std::uint64_t ratio_grace_bytes = 4ull << 20;
    std::uint64_t max_ratio = 200;
    std::uint64_t max_cells = 10'000'000;           // cell slots held for the sheet
};

// Reads the first sheet of the .xlsx file at path. Throws WorkbookError: NotFound (no such
// file), PermissionDenied (not readable), InvalidFormat (not an .xlsx workbook, damaged, a
// DTD, past the caps), Other.
Sheet read_first_sheet(const std::string& path, const ReadLimits& limits = {});

// Header text as the reader sets it: trimmed and lower-cased.
std::string normalize_header(std::string_view text);

}  // namespace torva::xlsx
