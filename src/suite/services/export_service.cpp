/*
 * Writes task lists, MRP requirements and generic row maps to Excel, PDF or CSV files in the
 * export folder. Each export first checks that its writer is available through facilities, which a
 * test override can replace. It then builds the file name through path_for, from the caller's name
 * or a stamped default, and returns the full path. The workbook exports share write_styled_sheet,
 * which pulls cells through a callback row by row. PDF goes through a temporary file and
 * replace_file, and CSV through write_file_atomically. The service is a lazily created singleton,
 * and constructing it makes the export folder.
 */
#include "suite/services/export_service.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <unistd.h>

#include "common/logger.h"
#include "common/nul_mark.h"
#include "common/number_format.h"
#include "common/time_text.h"
#include "suite/services/atomic_file.h"
#include "suite/services/pdf_report.h"
#include "suite/store/json_text.h"
#include "suite/store/time_text.h"
#include "xlsx/workbook.h"

namespace torva::suite {

namespace fs = std::filesystem;

namespace {

Logger& logger() { return get_logger(); }

// Written by set_export_facilities_override and read by facilities, both under this mutex, so an
// override set on one thread is seen whole on another.
std::mutex g_override_mutex;
std::optional<ExportFacilities> g_override;

// With no override, Excel is always present. PDF counts as present only when the application
// object is a QGuiApplication or derives from one; a bare QCoreApplication, or no application at
// all, makes qobject_cast return null.
ExportFacilities facilities() {
    {
        std::lock_guard lock(g_override_mutex);
        if (g_override) return *g_override;
    }
    ExportFacilities found;
    found.excel = true;  // the workbook writer is part of the program
    found.pdf = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    return found;
}

// Both checks run before any name is built or file touched, so an export whose writer is missing
// leaves the folder unchanged.
void require_excel() {
    if (!facilities().excel)
        throw ExportUnavailableError(
            "Excel export requires the workbook writer (libxlsxwriter), which is not available. Install the "
            "Debian package libxlsxwriter-dev and rebuild the program.");
}

void require_pdf() {
    if (!facilities().pdf)
        throw ExportUnavailableError(
            "PDF export requires the PDF writer of Qt GUI (QPdfWriter), which needs the program's Qt GUI "
            "application for its fonts. Install the Debian package libqt6gui6 and run the export from the "
            "program's window.");
}

// Characters of a UTF-8 text (code points).
std::size_t char_count(std::string_view s) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so the five-byte "café"
    // counts 4.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Used both for the column widths and for the cell limit. A null counts 0, a string is measured as
// stored, and anything else is measured by its export text.
std::size_t value_text_length(const FieldMap& v) {
    if (v.is_string()) return char_count(v.get_ref<const std::string&>());
    if (v.is_null()) return 0;
    return char_count(export_value_text(v));
}

std::string local_time_text() {
    return format_local_time("%Y-%m-%d %H:%M:%S", static_cast<long long>(std::time(nullptr)));
}

// CellSource returns references, so these fallback values must outlive each call; function-local
// statics provide that.
const FieldMap& empty_text() {
    static const FieldMap v = "";
    return v;
}

const FieldMap& zero() {
    static const FieldMap v = 0;
    return v;
}

// The first row's keys, in their order.
std::vector<std::string> keys_of_first(const FieldMaps& data) {
    std::vector<std::string> keys;
    // An empty export has no columns. A first row that is not a map is refused, and later rows are
    // not checked here.
    if (data.empty()) return keys;
    if (!data.front().is_object()) throw std::invalid_argument("Row 1 of the export is not a map");
    for (auto it = data.front().begin(); it != data.front().end(); ++it) keys.push_back(it.key());
    return keys;
}

// Returns null only when the key is absent, so a caller can tell a missing field from a present
// null.
const FieldMap* find_key(const FieldMap& row, const std::string& key) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

// One styled sheet: captions in bold white on a solid fill, centred; every cell of the used
// range with a thin border; widths from the longest text of each column plus 2, at most 50.
// `cell` is asked for the rows in order, each row's cells in order.
using CellSource = std::function<const FieldMap&(std::size_t row, std::size_t col)>;

void write_styled_sheet(const std::string& path, const std::string& sheet, std::uint32_t caption_fill,
                        const std::vector<std::string>& captions, std::size_t rows, const CellSource& cell) {
    xlsx::WorkbookWriter w(path);
    w.add_sheet(sheet);
    xlsx::CellStyle caption_style;
    caption_style.bold = true;
    caption_style.font_color = 0xFFFFFF;
    caption_style.fill_color = caption_fill;
    caption_style.h_align = xlsx::CellStyle::HAlign::Center;
    caption_style.v_align = xlsx::CellStyle::VAlign::Center;
    caption_style.thin_border = true;
    xlsx::CellStyle data_style;
    data_style.thin_border = true;
    auto caption_id = w.add_style(caption_style);
    auto data_id = w.add_style(data_style);

    // Widths start from the captions' lengths and grow with each cell. "Task ID" (7) with values
    // of at most 3 characters gives width 9; a 60-character description hits the cap of 50.
    std::vector<std::size_t> longest(captions.size(), 0);
    for (std::size_t c = 0; c < captions.size(); ++c) {
        w.write_text(0, static_cast<int>(c), captions[c], caption_id);
        longest[c] = char_count(captions[c]);
    }
    std::string first;  // the row's first value, which names it
    for (std::size_t r = 0; r < rows; ++r) {
        const int row = static_cast<int>(r + 1);
        for (std::size_t c = 0; c < captions.size(); ++c) {
            const FieldMap& v = cell(r, c);
            const int col = static_cast<int>(c);
            // Taken before the length check, so the error for an over-long first cell already
            // names its own row.
            if (c == 0) first = export_value_text(v);
            // Numbers are exempt because they are written as numbers, not text. The row in the
            // message counts data rows from 1, leaving out the caption row, and the naming value
            // is cut to 60 characters plus "...".
            if (const std::size_t n = value_text_length(v); n > xlsx::kMaxCellTextChars && !v.is_number())
                throw xlsx::WorkbookError(
                    xlsx::WorkbookError::Kind::Other,
                    "The " + captions[c] + " of row " + format_grouped(static_cast<long long>(r + 1)) + " (" + captions[0] +
                        " " + (xlsx::text_chars(first) > 60 ? xlsx::first_chars(first, 60) + "..." : first) + ") holds " +
                        format_grouped(static_cast<long long>(n)) + " characters, more than the " +
                        format_grouped(static_cast<long long>(xlsx::kMaxCellTextChars)) +
                        " a workbook cell holds: the workbook was not written. CSV and PDF exports keep such a text whole.");
            // Integers are widened because write_number takes a double. Booleans, arrays and
            // objects fall to the default branch and become their export text, so true is written
            // as "true".
            switch (v.type()) {
                case FieldMap::value_t::null: w.write_blank(row, col, data_id); break;
                case FieldMap::value_t::string: w.write_text(row, col, v.get_ref<const std::string&>(), data_id); break;
                case FieldMap::value_t::number_integer:
                    w.write_number(row, col, static_cast<double>(v.get<long long>()), data_id);
                    break;
                case FieldMap::value_t::number_unsigned:
                    w.write_number(row, col, static_cast<double>(v.get<unsigned long long>()), data_id);
                    break;
                case FieldMap::value_t::number_float: w.write_number(row, col, v.get<double>(), data_id); break;
                default: w.write_text(row, col, export_value_text(v), data_id); break;
            }
            longest[c] = std::max(longest[c], value_text_length(v));
        }
    }
    for (std::size_t c = 0; c < captions.size(); ++c)
        w.set_column_width(static_cast<int>(c), static_cast<int>(c), static_cast<double>(std::min<std::size_t>(longest[c] + 2, 50)));
    w.save();
}

struct TaskColumn {
    const char* caption;
    const char* key;
    // Set only for Progress (%), which gets 0 instead of an empty text when a task lacks the key
    // or is not a map.
    bool zero_when_missing;
};

constexpr TaskColumn TASK_COLUMNS[] = {
    {"Task ID", "id", false},         {"Task Name", "name", false},     {"Description", "description", false},
    {"Start Date", "start_date", false}, {"End Date", "end_date", false}, {"Progress (%)", "progress", true},
    {"Priority", "priority", false},  {"Machine", "machine", false},    {"Worker", "worker", false},
    {"Status", "status", false},
};

// The order must match the cells list built in export_mrp_rows_to_excel, one caption per cell.
const char* const MRP_CAPTIONS[] = {"Material Code",   "Material Name",   "Gross Requirement", "Net Requirement",
                                    "Projected On Hand", "Planned Order", "Lead Time (Days)",  "Unit Cost",
                                    "Total Cost",      "Status"};

}  // namespace

void set_export_facilities_override(std::optional<ExportFacilities> f) {
    std::lock_guard lock(g_override_mutex);
    // Passing std::nullopt goes back to detecting the facilities.
    g_override = f;
}

// The one text form every exporter uses: null becomes empty, and arrays and objects become compact
// JSON.
std::string export_value_text(const FieldMap& v) {
    switch (v.type()) {
        case FieldMap::value_t::null: return "";
        case FieldMap::value_t::string: return v.get<std::string>();
        case FieldMap::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case FieldMap::value_t::number_integer: return std::to_string(v.get<long long>());
        case FieldMap::value_t::number_unsigned: return std::to_string(v.get<unsigned long long>());
        case FieldMap::value_t::number_float: return format_plain(v.get<double>());
        default: return to_compact_json(v);
    }
}

std::string export_name_from_title(const std::string& title) {
    // Lowercases through QString, so non-ASCII letters are lowered too. Only spaces change:
    // "Weekly Report" gives "weekly_report", and slashes are left for plain_export_name.
    std::string s = QString::fromStdString(title).toLower().toStdString();
    for (char& c : s)
        if (c == ' ') c = '_';
    return s;
}

namespace {

// The length in bytes of a control character starting at `i` (a C0 or C1 control, DEL, or a
// Unicode direction control that can make "report_\u202Excod.exe" read as another name), or 0.
std::size_t control_length(const std::string& s, std::size_t i) {
    // Bytes past the end read as 0, so a sequence cut short at the end of the name never matches a
    // multi-byte case.
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = byte(i);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return 2;  // U+0080..U+009F
    if (c == 0xD8 && byte(i + 1) == 0x9C) return 2;                          // U+061C arabic letter mark
    if (c == 0xE2 && byte(i + 1) == 0x80) {
        const unsigned t = byte(i + 2);
        if (t == 0x8E || t == 0x8F || (t >= 0xAA && t <= 0xAE)) return 3;  // U+200E/F, U+202A..U+202E
    }
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9) return 3;  // U+2066..U+2069
    return 0;
}

}  // namespace

std::string plain_export_name(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 1);
    // Each slash, backslash or control sequence becomes one underscore however many bytes it
    // spans, so the name cannot reach into another folder.
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] == '/' || name[i] == '\\') {
            out += '_';
            ++i;
        } else if (std::size_t n = control_length(name, i)) {
            out += '_';
            i += n;
        } else {
            out += name[i++];
        }
    }
    // An empty name would name no file, and a leading dot would hide it: "" becomes "_" and
    // ".xlsx" becomes "_.xlsx".
    if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
    return out;
}

std::string fit_export_name(const std::string& name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return name;
    // What stays whole at the end: the extension and the time stamp ("_20240506_070809").
    std::size_t tail = name.size();
    // The extension is kept only when its dot is not the first byte and it spans at most 16 bytes
    // with the dot. A longer suffix after a stray dot is treated as title.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 16) tail = dot;
    static const std::regex stamp("_\\d{8}_\\d{6}$");
    std::smatch m;
    const std::string stem = name.substr(0, tail);
    if (std::regex_search(stem, m, stamp)) tail = static_cast<std::size_t>(m.position(0));
    // With max_bytes 25, "weekly_report_20240506_070809.xlsx" (34 bytes) keeps
    // "_20240506_070809.xlsx" (21) and 4 bytes of title: "week_20240506_070809.xlsx". With
    // max_bytes 20 the kept part alone is too long, so the last 20 bytes are returned.
    const std::string kept = name.substr(tail);
    if (kept.size() >= max_bytes) return name.substr(name.size() - max_bytes);  // no room for the title at all
    // The title is cut at the end of a whole character.
    std::size_t cut = max_bytes - kept.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    // name[cut] is the first byte dropped. Backing off while it is a continuation byte keeps whole
    // characters, so the result may be shorter than max_bytes.
    return name.substr(0, cut) + kept;
}

std::string csv_cell_text(const FieldMap& value) {
    // Only strings of two or more characters are marked: "=SUM(A1)" becomes "'=SUM(A1)" and the
    // text "-5" becomes "'-5", while the number -5 is written as it is.
    std::string text = export_value_text(value);
    // A spreadsheet runs a text that starts like a formula ("=HYPERLINK(...)"); the leading
    // apostrophe makes it show the text as it stands. Numbers are written unchanged, and so is a
    // lone sign, such as the "-" that stands for no value.
    if (value.is_string() && text.size() > 1 && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(text.begin(), '\'');
    return text;
}

ExportService::ExportService() {
    // Makes only the export folder itself, not its parents. A file in its place throws
    // FolderInTheWayError out of the constructor and so out of get_export_service.
    create_folder(EXPORT_DIRECTORY);
}

std::string ExportService::path_for(const std::string& filename, const std::string& default_name) const {
    // The file is written under a temporary name a little longer than its own (see
    // temporary_path_for): both must fit the file system's limit on a name.
    long limit = ::pathconf(EXPORT_DIRECTORY, _PC_NAME_MAX);
    // When pathconf fails or reports no limit, the limit falls back to 255 bytes.
    if (limit <= 0) limit = 255;
    // The length of a one-byte name's temporary name, less that one byte, is what temporary naming
    // adds. With the full eight-character random part that is 14, leaving 241 bytes of a 255-byte
    // limit for the export name.
    const std::size_t room = static_cast<std::size_t>(limit) - (temporary_path_for("x").filename().string().size() - 1);
    // The caller's name is cleaned like the default one and then cut. The folder is joined
    // afterwards, so room covers only the file name.
    return (fs::path(EXPORT_DIRECTORY) / fit_export_name(plain_export_name(filename.empty() ? default_name : filename), room))
        .string();
}

std::string ExportService::export_tasks_to_excel(const FieldMaps& tasks, const std::string& filename) {
    require_excel();
    std::string path = path_for(filename, "tasks_export_" + file_stamp() + ".xlsx");
    std::vector<std::string> captions;
    for (const auto& col : TASK_COLUMNS) captions.emplace_back(col.caption);
    std::vector<std::string> keys;
    for (const auto& col : TASK_COLUMNS) keys.emplace_back(col.key);
    write_styled_sheet(path, "Production Tasks", 0x366092, captions, tasks.size(),
                       [&](std::size_t r, std::size_t c) -> const FieldMap& {
                           // A missing key, or a row that is not a map, falls back column by
                           // column instead of failing the export.
                           if (const FieldMap* v = tasks[r].is_object() ? find_key(tasks[r], keys[c]) : nullptr) return *v;
                           return TASK_COLUMNS[c].zero_when_missing ? zero() : empty_text();
                       });
    logger().info("Tasks exported to Excel: " + path);
    return path;
}

std::string ExportService::export_mrp_rows_to_excel(const std::vector<MrpExportRow>& rows, const std::string& filename) {
    require_excel();
    std::string path = path_for(filename, "mrp_requirements_" + file_stamp() + ".xlsx");
    // The cells of one requirement at a time, as the sheet takes its rows in order.
    std::vector<FieldMap> cells;
    // Starts at rows.size(), which equals no row index, so the first call builds row 0's cells.
    // Later calls for the same row reuse them, and each returned reference stays valid until the
    // next row is built.
    std::size_t cells_of = rows.size();
    std::vector<std::string> captions(std::begin(MRP_CAPTIONS), std::end(MRP_CAPTIONS));
    write_styled_sheet(path, "MRP Requirements", 0xDC3545, captions, rows.size(),
                       [&](std::size_t r, std::size_t c) -> const FieldMap& {
                           if (cells_of != r) {
                               const MrpExportRow& m = rows[r];
                               // Status is derived: a positive planned order release reads "Order
                               // Required", and zero or less reads "Sufficient Stock".
                               cells = {m.material_code, m.material_name, m.gross_requirement, m.net_requirement,
                                        m.projected_on_hand, m.planned_order_release, m.lead_time_days, m.unit_cost,
                                        m.total_cost, m.planned_order_release > 0 ? "Order Required" : "Sufficient Stock"};
                               cells_of = r;
                           }
                           return cells[c];
                       });
    logger().info("MRP requirements exported to Excel: " + path);
    return path;
}

std::string ExportService::export_rows_to_excel(const FieldMaps& data, const std::string& filename) {
    require_excel();
    std::string path = path_for(filename, "report_" + file_stamp() + ".xlsx");
    // Captions are the first row's raw keys. Empty data yields a sheet with no columns and no
    // rows.
    std::vector<std::string> keys = keys_of_first(data);
    write_styled_sheet(path, "Report", 0x366092, keys, data.size(), [&](std::size_t r, std::size_t c) -> const FieldMap& {
        if (const FieldMap* v = data[r].is_object() ? find_key(data[r], keys[c]) : nullptr) return *v;
        return empty_text();
    });
    logger().info("Report exported to Excel: " + path);
    return path;
}

std::string ExportService::export_to_pdf(const FieldMaps& data, const std::string& title, const std::string& filename) {
    require_pdf();
    std::string path = path_for(filename, export_name_from_title(title) + "_" + file_stamp() + ".pdf");
    PdfTable table;
    table.header = keys_of_first(data);
    table.rows.reserve(data.size());
    for (const auto& row : data) {
        std::vector<std::string> cells;
        cells.reserve(table.header.size());
        for (const auto& key : table.header) {
            const FieldMap* v = row.is_object() ? find_key(row, key) : nullptr;
            // Missing keys and rows that are not maps give empty cells, and keys the first row
            // lacks are left out.
            cells.push_back(v ? export_value_text(*v) : std::string());
        }
        table.rows.push_back(std::move(cells));
    }
    // The PDF is written under the temporary name and renamed over the target, so an earlier file
    // of that name survives a failed write.
    fs::path tmp = temporary_path_for(path);
    try {
        write_pdf_report(tmp.string(), title, "Generated on: " + local_time_text(), table);
        replace_file(tmp, path);
    } catch (...) {
        // The non-throwing remove keeps the original exception as the one rethrown. After a failed
        // replace_file the temporary is already gone, and this finds nothing.
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
    logger().info("Data exported to PDF: " + path);
    return path;
}

std::string ExportService::export_to_csv(const FieldMaps& data, const std::string& filename) {
    std::string path = path_for(filename, "export_" + file_stamp() + ".csv");
    // With no rows nothing is written: only a warning is logged, and the path is still returned.
    if (data.empty()) {
        logger().warning("No data to export to CSV");
        return path;
    }
    std::vector<std::string> header = keys_of_first(data);
    // Quotes a field only when it holds a comma, quote, CR or LF, doubling each inner quote: a"b
    // becomes "a""b".
    auto field = [](std::string& out, const std::string& value) {
        const std::string text = with_nul_marked(value);  // a raw NUL ends the file for many readers
        if (text.find_first_of(",\"\r\n") == std::string::npos) {
            out += text;
            return;
        }
        out += '"';
        for (char c : text) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    };
    std::string out;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (i) out += ',';
        field(out, header[i]);
    }
    out += "\r\n";
    for (std::size_t r = 0; r < data.size(); ++r) {
        const FieldMap& row = data[r];
        // The whole text is built before anything is written, so a row with a key the first row
        // lacks throws and no file appears. Keys a row lacks are allowed.
        if (!row.is_object()) throw std::invalid_argument("Row " + std::to_string(r + 1) + " of the export is not a map");
        for (auto it = row.begin(); it != row.end(); ++it)
            if (std::find(header.begin(), header.end(), it.key()) == header.end())
                throw std::invalid_argument("Row " + std::to_string(r + 1) + " holds the field '" + it.key() +
                                            "', which the first row lacks");
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (i) out += ',';
            // A missing key writes nothing between the commas, and a present null writes an empty
            // text, so both look the same.
            if (const FieldMap* v = find_key(row, header[i])) field(out, csv_cell_text(*v));
        }
        out += "\r\n";
    }
    // Uses the default mode 0644, less what the umask takes.
    write_file_atomically(path, out);
    logger().info("Data exported to CSV: " + path);
    return path;
}

FieldMap ExportService::get_export_capabilities() const {
    ExportFacilities f = facilities();
    // CSV needs no outside writer, so it is always reported as available.
    return FieldMap{{"excel", f.excel}, {"pdf", f.pdf}, {"csv", true}};
}

namespace {
std::unique_ptr<ExportService>& instance() {
    // reset_export_service empties this pointer, and the next get_export_service makes a new
    // service, which makes the folder again.
    static std::unique_ptr<ExportService> service;
    return service;
}
}  // namespace

ExportService& get_export_service() {
    auto& service = instance();
    if (!service) service = std::make_unique<ExportService>();
    return *service;
}

void reset_export_service() { instance().reset(); }

}  // namespace torva::suite
