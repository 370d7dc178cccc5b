// The workbook writer over libxlsxwriter, with the atomic save and the shared table export.
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/nul_mark.h"
#include "common/time_text.h"
#include "xlsx/workbook.h"

namespace torva::xlsx {

using sqlite::Value;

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
    throw WorkbookError(WorkbookError::Kind::Other, std::string(what) + ": " + lxw_strerror(rc));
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
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    std::vector<lxw_format*> formats{nullptr};

    lxw_worksheet* current() {
        if (!sheet) {
            sheet = workbook_add_worksheet(workbook, nullptr);
            if (!sheet) throw WorkbookError(WorkbookError::Kind::Other, "Could not add a worksheet");
        }
        return sheet;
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
    impl_->workbook = workbook_new(impl_->temp_path.c_str());
    if (!impl_->workbook) throw WorkbookError(WorkbookError::Kind::Other, "Could not create a workbook");
}

WorkbookWriter::~WorkbookWriter() {
    // Not saved: drop the workbook without writing anything.
    if (impl_ && impl_->workbook) lxw_workbook_free(impl_->workbook);
}

void WorkbookWriter::add_sheet(const std::string& name) {
    lxw_error rc = name.empty() ? LXW_NO_ERROR : workbook_validate_sheet_name(impl_->workbook, name.c_str());
    check(rc, ("Invalid sheet name '" + name + "'").c_str());
    lxw_worksheet* ws = workbook_add_worksheet(impl_->workbook, name.empty() ? nullptr : name.c_str());
    if (!ws) throw WorkbookError(WorkbookError::Kind::Other, "Could not add the worksheet '" + name + "'");
    impl_->sheet = ws;
}

WorkbookWriter::StyleId WorkbookWriter::add_style(const CellStyle& style) {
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
    check(worksheet_write_string(impl_->current(), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                 s.c_str(), impl_->format(style)),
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
    check(worksheet_write_number(impl_->current(), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                 impl_->format(style)),
          "Could not write a number cell");
}

void WorkbookWriter::write_blank(int row, int col, StyleId style) {
    Impl::check_cell(row, col);
    lxw_format* f = impl_->format(style);
    lxw_worksheet* ws = impl_->current();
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
    check(worksheet_set_column(impl_->current(), static_cast<lxw_col_t>(first_col), static_cast<lxw_col_t>(last_col),
                               width, nullptr),
          "Could not set a column width");
}

void WorkbookWriter::save() {
    if (!impl_->workbook) throw WorkbookError(WorkbookError::Kind::Other, "The workbook was already saved");
    impl_->current();  // a workbook always has a sheet
    const std::string& tmp = impl_->temp_path;

    // The rename below would replace an existing target whatever its permissions, so a file
    // this user may not write is refused here, before anything is written, and keeps its
    // protection.
    if (::access(target_.c_str(), F_OK) == 0 && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        int err = errno;
        lxw_workbook_free(impl_->workbook);
        impl_->workbook = nullptr;
        fail_errno(err, "Replacing the workbook", target_);
    }

    // Create the temporary file first: its errno tells a missing folder from a refused one.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        lxw_workbook_free(impl_->workbook);
        impl_->workbook = nullptr;
        fail_errno(err, "Creating the workbook", target_);
    }
    ::close(fd);

    errno = 0;
    lxw_error rc = workbook_close(impl_->workbook);  // frees the workbook on every path
    impl_->workbook = nullptr;
    if (rc != LXW_NO_ERROR) {
        int err = errno;
        std::remove(tmp.c_str());
        if (rc == LXW_ERROR_CREATING_XLSX_FILE && err != 0) fail_errno(err, "Writing the workbook", target_);
        throw WorkbookError(WorkbookError::Kind::Other, std::string("Writing the workbook failed: ") +
                                                            lxw_strerror(rc) + ": " + target_);
    }

    // On disk before it replaces the old file.
    fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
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

TableExportResult export_table_workbook(const std::string& path, const std::vector<std::string>& headers,
                                        const std::vector<std::vector<Value>>& rows) noexcept {
    TableExportResult result;
    auto fail = [&](const WorkbookError& e) {
        result.status = e.kind() == WorkbookError::Kind::PermissionDenied ? TableExportResult::Status::PermissionDenied
                                                                           : TableExportResult::Status::Failed;
        result.error_message = e.what();
        result.error = e;
    };
    try {
        write_table_workbook(path, headers, rows);
    } catch (const WorkbookError& e) {
        fail(e);
    } catch (const std::exception& e) {
        fail(WorkbookError(WorkbookError::Kind::Other, e.what()));
    } catch (...) {
        fail(WorkbookError(WorkbookError::Kind::Other, "Unknown error while writing the workbook"));
    }
    return result;
}

}  // namespace torva::xlsx
