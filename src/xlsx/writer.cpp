// The workbook writer over libxlsxwriter, with the atomic save and the shared table export.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "common/nul_mark.h"
#include "common/time_text.h"
#include "xlsx/c_numbers.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {

using sqlite::Value;
using detail::CNumbersScope;

WorkbookError::Kind classify_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return WorkbookError::Kind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
        case ETXTBSY:
            return WorkbookError::Kind::PermissionDenied;
        default:
            return WorkbookError::Kind::Other;
    }
}

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_errno(int err, const std::string& what, const std::string& path) {
    std::string reason = std::strerror(err);
    switch (classify_errno(err)) {
        case WorkbookError::Kind::NotFound:
            throw WorkbookError(WorkbookError::Kind::NotFound,
                                "[Errno " + std::to_string(err) + "] Folder does not exist (" + reason + "): " + path);
        case WorkbookError::Kind::PermissionDenied:
            throw WorkbookError(WorkbookError::Kind::PermissionDenied,
                                "[Errno " + std::to_string(err) + "] Permission denied (" + reason + "): " + path);
        default:
            throw WorkbookError(WorkbookError::Kind::Other,
                                "[Errno " + std::to_string(err) + "] " + what + " failed (" + reason + "): " + path);
    }
}

void check(lxw_error rc, const char* what) {
    if (rc == LXW_NO_ERROR) return;
    if (rc == LXW_ERROR_MEMORY_MALLOC_FAILED) throw std::bad_alloc();
    throw WorkbookError(WorkbookError::Kind::Other, std::string(what) + ": " + lxw_strerror(rc));
}

// libxlsxwriter survives a failed allocation in its cells but not in every larger step: a
// worksheet it cannot make whole is freed half-built, and the process ends. Before such a step
// the room it takes (a few hundred kilobytes) is made sure of, so that running out of memory
// fails the workbook instead.
void ensure_room(std::size_t bytes) {
    // Mapped and let go at once (never touched): an allocation of the size would get the room,
    // and the allocator's own thresholds stay as they were.
    void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    ::munmap(room, bytes);
}
constexpr std::size_t kRoomForAStep = 4u << 20;
constexpr std::size_t kRoomForTheSave = 8u << 20;

// Spreadsheet readers take "_x" with four hexadecimal digits and "_" inside a text for the escape
// of one character ("_x0041_" reads "A"). A text that holds such a sequence is written in runs
// cut just after the "_" of each one, so no run holds an escape: readers that undo the escapes
// of each run's text (as the format defines them) and readers that join the runs as they stand
// both read the text as written. Answers the runs, or none for a text without such a sequence.
std::vector<std::string_view> escape_free_runs(std::string_view text) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    for (std::size_t i = text.find("_x"); i != std::string_view::npos; i = text.find("_x", i + 1)) {
        if (i + 6 >= text.size() || text[i + 6] != '_' || !hex(text[i + 2]) || !hex(text[i + 3]) || !hex(text[i + 4]) ||
            !hex(text[i + 5]))
            continue;
        runs.push_back(text.substr(start, i + 1 - start));
        start = i + 1;
    }
    if (!runs.empty()) runs.push_back(text.substr(start));
    return runs;
}

// The temporary file's name: hidden, beside the target, unique per writer.
std::string temp_path_for(const std::string& target) {
    fs::path p(target);
    fs::path folder = p.parent_path();
    std::string name = "." + p.filename().string() + "." + new_uuid().substr(0, 8) + ".tmp";
    return (folder / name).string();
}

uint8_t to_lxw(CellStyle::HAlign a) {
    switch (a) {
        case CellStyle::HAlign::Left: return LXW_ALIGN_LEFT;
        case CellStyle::HAlign::Center: return LXW_ALIGN_CENTER;
        case CellStyle::HAlign::Right: return LXW_ALIGN_RIGHT;
        default: return LXW_ALIGN_NONE;
    }
}

uint8_t to_lxw(CellStyle::VAlign a) {
    switch (a) {
        case CellStyle::VAlign::Top: return LXW_ALIGN_VERTICAL_TOP;
        case CellStyle::VAlign::Center: return LXW_ALIGN_VERTICAL_CENTER;
        default: return LXW_ALIGN_NONE;
    }
}

}  // namespace

struct WorkbookWriter::Impl {
    std::string temp_path;
    std::string temp_folder;  // where the library keeps the rows until the save
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;  // the current one
    std::vector<lxw_worksheet*> sheets;
    std::vector<lxw_format*> formats{nullptr};
    int last_row = -1;  // of the current sheet

    lxw_worksheet* current() {
        if (!sheet) {
            ensure_room(kRoomForAStep);
            added(workbook_add_worksheet(workbook, nullptr), "");
        }
        return sheet;
    }
    void added(lxw_worksheet* ws, const std::string& name) {
        if (!ws) throw WorkbookError(WorkbookError::Kind::Other, "Could not add the worksheet '" + name + "'");
        sheet = ws;
        sheets.push_back(ws);
        last_row = -1;
    }
    // Each row goes to the file once the next one begins, so none can be written after it.
    void in_order(int row) {
        if (row < last_row)
            throw WorkbookError(WorkbookError::Kind::Other, "Row " + std::to_string(row + 1) + " was written after row " +
                                                                std::to_string(last_row + 1) +
                                                                ": a workbook's rows are written in order");
        last_row = row;
    }
    // Drops the workbook unsaved. Freed without being closed, the library leaves the temporary
    // file of each sheet's rows open, and its room on that disk taken, until the process ends.
    void discard() noexcept {
        if (!workbook) return;
        for (lxw_worksheet* ws : sheets)
            if (ws->optimize_tmpfile) {
                std::fclose(ws->optimize_tmpfile);
                ws->optimize_tmpfile = nullptr;
            }
        lxw_workbook_free(workbook);
        workbook = nullptr;
    }
    // Every row of every sheet, the last one too, reached the library's temporary files whole:
    // a full or failing disk shows here, before the workbook is put together from them.
    void check_rows_written() const {
        for (lxw_worksheet* ws : sheets) {
            if (!ws->optimize_tmpfile) continue;
            lxw_worksheet_write_single_row(ws);  // the row still held; the save writes no other
            errno = 0;
            if (std::fflush(ws->optimize_tmpfile) != 0 || std::ferror(ws->optimize_tmpfile)) {
                const int err = errno;
                throw WorkbookError(WorkbookError::Kind::Other,
                                    "Writing the workbook's rows to a temporary file in " + temp_folder + " failed (" +
                                        std::strerror(err ? err : EIO) + ")");
            }
        }
    }
    lxw_format* format(StyleId id) const {
        if (id < 0 || static_cast<std::size_t>(id) >= formats.size())
            throw WorkbookError(WorkbookError::Kind::Other, "Unknown cell style " + std::to_string(id));
        return formats[static_cast<std::size_t>(id)];
    }
    static void check_cell(int row, int col) {
        if (row < 0 || row >= LXW_ROW_MAX || col < 0 || col >= LXW_COL_MAX)
            throw WorkbookError(WorkbookError::Kind::Other, "Cell (" + std::to_string(row) + ", " +
                                                                std::to_string(col) + ") is outside a sheet");
    }
};

WorkbookWriter::WorkbookWriter(std::string target_path) : impl_(std::make_unique<Impl>()), target_(std::move(target_path)) {
    if (target_.empty()) throw WorkbookError(WorkbookError::Kind::Other, "No file name given for the workbook");
    impl_->temp_path = temp_path_for(target_);
    impl_->temp_folder = temporary_folder();
    // Each row goes to a temporary file as soon as the next one begins, so a workbook of any
    // length takes the memory of one row (texts are then written in their cells, not in a table
    // of shared strings).
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = impl_->temp_folder.data();
    const CNumbersScope numbers;
    ensure_room(kRoomForAStep);
    impl_->workbook = workbook_new_opt(impl_->temp_path.c_str(), &options);
    if (!impl_->workbook) throw WorkbookError(WorkbookError::Kind::Other, "Could not create a workbook");
}

WorkbookWriter::~WorkbookWriter() {
    // Not saved: drop the workbook without writing anything.
    if (impl_) impl_->discard();
}

void WorkbookWriter::add_sheet(const std::string& name) {
    const CNumbersScope numbers;
    lxw_error rc = name.empty() ? LXW_NO_ERROR : workbook_validate_sheet_name(impl_->workbook, name.c_str());
    check(rc, ("Invalid sheet name '" + name + "'").c_str());
    ensure_room(kRoomForAStep);
    impl_->added(workbook_add_worksheet(impl_->workbook, name.empty() ? nullptr : name.c_str()), name);
}

WorkbookWriter::StyleId WorkbookWriter::add_style(const CellStyle& style) {
    const CNumbersScope numbers;
    lxw_format* f = workbook_add_format(impl_->workbook);
    if (!f) throw WorkbookError(WorkbookError::Kind::Other, "Could not add a cell style");
    if (style.bold) format_set_bold(f);
    if (style.font_color) format_set_font_color(f, static_cast<lxw_color_t>(*style.font_color));
    if (style.fill_color) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, static_cast<lxw_color_t>(*style.fill_color));
    }
    if (style.thin_border) format_set_border(f, LXW_BORDER_THIN);
    if (style.h_align != CellStyle::HAlign::General) format_set_align(f, to_lxw(style.h_align));
    if (style.v_align != CellStyle::VAlign::Bottom) format_set_align(f, to_lxw(style.v_align));
    if (!style.num_format.empty()) format_set_num_format(f, style.num_format.c_str());
    impl_->formats.push_back(f);
    return static_cast<StyleId>(impl_->formats.size() - 1);
}

void WorkbookWriter::write_text(int row, int col, std::string_view text, StyleId style) {
    Impl::check_cell(row, col);
    if (text.empty()) {
        write_blank(row, col, style);
        return;
    }
    // libxlsxwriter takes NUL-terminated texts, and a workbook's XML cannot hold a NUL at all.
    const std::string s = with_nul_marked(text);
    lxw_format* f = impl_->format(style);
    const CNumbersScope numbers;
    lxw_worksheet* ws = impl_->current();
    impl_->in_order(row);
    const std::vector<std::string_view> runs = escape_free_runs(s);
    if (runs.empty()) {
        check(worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), s.c_str(), f),
              "Could not write a text cell");
        return;
    }
    if (text_chars(s) > kMaxCellTextChars)
        check(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED, "Could not write a text cell");
    // Each run in the cell's own style, so the text looks as one written whole.
    std::vector<std::string> pieces(runs.begin(), runs.end());
    std::vector<lxw_rich_string_tuple> tuples(pieces.size());
    std::vector<lxw_rich_string_tuple*> list;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        tuples[i].format = f;
        tuples[i].string = pieces[i].data();
        list.push_back(&tuples[i]);
    }
    list.push_back(nullptr);
    check(worksheet_write_rich_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), list.data(), f),
          "Could not write a text cell");
}

void WorkbookWriter::write_number(int row, int col, double value, StyleId style) {
    Impl::check_cell(row, col);
    if (std::isnan(value)) {
        write_blank(row, col, style);
        return;
    }
    if (std::isinf(value)) {
        write_text(row, col, value > 0 ? "inf" : "-inf", style);
        return;
    }
    lxw_format* f = impl_->format(style);
    const CNumbersScope numbers;
    lxw_worksheet* ws = impl_->current();
    impl_->in_order(row);
    check(worksheet_write_number(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value, f),
          "Could not write a number cell");
}

void WorkbookWriter::write_blank(int row, int col, StyleId style) {
    Impl::check_cell(row, col);
    lxw_format* f = impl_->format(style);
    const CNumbersScope numbers;
    lxw_worksheet* ws = impl_->current();
    impl_->in_order(row);
    if (!f) return;  // an unstyled empty cell is simply not written
    check(worksheet_write_blank(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), f),
          "Could not write an empty cell");
}

void WorkbookWriter::write_value(int row, int col, const Value& value, StyleId style) {
    switch (value.type()) {
        case Value::Type::Null: write_blank(row, col, style); break;
        case Value::Type::Integer: write_number(row, col, static_cast<double>(value.as_int()), style); break;
        case Value::Type::Real: write_number(row, col, value.as_double(), style); break;
        case Value::Type::Text: write_text(row, col, std::get<std::string>(value.raw()), style); break;
    }
}

void WorkbookWriter::set_column_width(int first_col, int last_col, double width) {
    Impl::check_cell(0, first_col);
    Impl::check_cell(0, last_col);
    const CNumbersScope numbers;
    check(worksheet_set_column(impl_->current(), static_cast<lxw_col_t>(first_col), static_cast<lxw_col_t>(last_col),
                               width, nullptr),
          "Could not set a column width");
}

void WorkbookWriter::save() {
    if (!impl_->workbook) throw WorkbookError(WorkbookError::Kind::Other, "The workbook was already saved");
    const CNumbersScope numbers;
    impl_->current();  // a workbook always has a sheet
    impl_->check_rows_written();
    const std::string& tmp = impl_->temp_path;

    // The rename below would replace an existing target whatever its permissions, so a file
    // this user may not write is refused here, before anything is written, and keeps its
    // protection.
    if (::access(target_.c_str(), F_OK) == 0 && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        int err = errno;
        impl_->discard();
        fail_errno(err, "Replacing the workbook", target_);
    }

    // Create the temporary file first: its errno tells a missing folder from a refused one.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        impl_->discard();
        fail_errno(err, "Creating the workbook", target_);
    }
    ::close(fd);

    try {
        ensure_room(kRoomForTheSave);
    } catch (...) {
        std::remove(tmp.c_str());
        throw;
    }
    errno = 0;
    lxw_error rc = workbook_close(impl_->workbook);  // frees the workbook on every path
    impl_->workbook = nullptr;
    if (rc != LXW_NO_ERROR) {
        int err = errno;
        std::remove(tmp.c_str());
        // A file that cannot be made or written (a full disk among them) is told by the system's cause.
        if ((rc == LXW_ERROR_CREATING_XLSX_FILE || rc == LXW_ERROR_ZIP_FILE_OPERATION || rc == LXW_ERROR_ZIP_CLOSE) &&
            err != 0)
            fail_errno(err, "Writing the workbook", target_);
        throw WorkbookError(WorkbookError::Kind::Other, std::string("Writing the workbook failed: ") +
                                                            lxw_strerror(rc) + ": " + target_);
    }

    // On disk before it replaces the old file.
    fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const int synced = ::fsync(fd);
        const int err = errno;
        ::close(fd);
        if (synced != 0 && err != EINVAL && err != EROFS) {
            std::remove(tmp.c_str());
            fail_errno(err, "Writing the workbook", target_);
        }
    }
    if (::rename(tmp.c_str(), target_.c_str()) != 0) {
        int err = errno;
        std::remove(tmp.c_str());
        fail_errno(err, "Replacing the workbook", target_);
    }
}

// ---------------------------------------------------------------- table export

void write_table_workbook(const std::string& path, const std::vector<std::string>& headers,
                          const std::vector<std::vector<Value>>& rows) {
    WorkbookWriter writer(path);
    writer.add_sheet();
    for (std::size_t c = 0; c < headers.size(); ++c) writer.write_text(0, static_cast<int>(c), headers[c]);
    int r = 1;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) writer.write_value(r, static_cast<int>(c), row[c]);
        ++r;
    }
    writer.save();
}

TableExportResult run_table_export(const std::function<void()>& write) noexcept {
    TableExportResult result;
    auto fail = [&](const WorkbookError& e) {
        result.status = e.kind() == WorkbookError::Kind::PermissionDenied ? TableExportResult::Status::PermissionDenied
                                                                           : TableExportResult::Status::Failed;
        result.error_message = e.what();
        result.error = e;
    };
    try {
        write();
    } catch (const WorkbookError& e) {
        fail(e);
    } catch (const std::bad_alloc&) {
        fail(WorkbookError(WorkbookError::Kind::Other, kOutOfMemory));
    } catch (const std::exception& e) {
        fail(WorkbookError(WorkbookError::Kind::Other, e.what()));
    } catch (...) {
        fail(WorkbookError(WorkbookError::Kind::Other, "Unknown error while writing the workbook"));
    }
    return result;
}

TableExportResult export_table_workbook(const std::string& path, const std::vector<std::string>& headers,
                                        const std::vector<std::vector<Value>>& rows) noexcept {
    return run_table_export([&] { write_table_workbook(path, headers, rows); });
}

}  // namespace torva::xlsx
