/*
 * Writes one workbook sheet, a header row and then data rows, either from a Qt model's ExportRole
 * values or from a given grid of QVariants. Both entry points feed write_sheet, which pulls each
 * cell through callbacks and converts it in write_variant. run_table_export wraps the writing, and
 * its status and error are mapped onto ViewExportResult.
 */
#include "plant/models/view_export.h"

#include <functional>

#include "common/error_trace.h"
#include "plant/models/model_roles.h"
#include "xlsx/workbook.h"

namespace torva::plant {

namespace {

// One value into its cell as it comes, so no copy of the table is built on the way.
void write_variant(xlsx::WorkbookWriter& w, int row, int col, const QVariant& v) {
    // Invalid and null values both become a blank cell rather than text.
    if (!v.isValid() || v.isNull()) {
        w.write_blank(row, col);
        return;
    }
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: w.write_number(row, col, v.toDouble()); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        // Every integer type goes through toLongLong and then double, so 42 is stored as the
        // number 42; booleans become 1 or 0.
        case QMetaType::ULong: w.write_number(row, col, static_cast<double>(v.toLongLong())); break;
        case QMetaType::Bool: w.write_number(row, col, v.toBool() ? 1.0 : 0.0); break;
        // Any other type, QString included, is written as its toString text.
        default: w.write_text(row, col, v.toString().toStdString()); break;
    }
}

// The sheet: the header row, then the rows `cell` gives (`columns` cells in row r), each written
// as it is read.
ViewExportResult write_sheet(const std::string& path, const std::vector<std::string>& headers, int rows,
                             const std::function<int(int r)>& columns,
                             const std::function<QVariant(int r, int c)>& cell) noexcept {
    const xlsx::TableExportResult r = xlsx::run_table_export([&] {
        xlsx::WorkbookWriter w(path);
        w.add_sheet();
        for (std::size_t c = 0; c < headers.size(); ++c) w.write_text(0, static_cast<int>(c), headers[c]);
        // Data rows start at sheet row 1 under the header, and each asks columns(r) for its width,
        // so a shorter value row writes only the cells it holds.
        for (int r = 0; r < rows; ++r)
            for (int c = 0, n = columns(r); c < n; ++c) write_variant(w, r + 1, c, cell(r, c));
        w.save();
    });
    ViewExportResult out;
    switch (r.status) {
        case xlsx::TableExportResult::Status::Ok: out.status = ViewExportResult::Status::Ok; break;
        case xlsx::TableExportResult::Status::PermissionDenied:
            out.status = ViewExportResult::Status::PermissionDenied;
            break;
        case xlsx::TableExportResult::Status::Failed: out.status = ViewExportResult::Status::Failed; break;
    }
    out.error_message = r.error_message;
    // error_details is filled only when the export captured an exception.
    if (r.error) out.error_details = describe_exception(*r.error);
    return out;
}

}  // namespace

ViewExportResult export_values_workbook(const std::vector<std::string>& headers,
                                        const std::vector<std::vector<QVariant>>& rows,
                                        const std::string& path) noexcept {
    return write_sheet(
        path, headers, static_cast<int>(rows.size()),
        [&](int r) { return static_cast<int>(rows[static_cast<std::size_t>(r)].size()); },
        [&](int r, int c) { return rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; });
}

ViewExportResult export_model_workbook(const QAbstractItemModel& model, const std::string& path) noexcept {
    std::vector<std::string> headers;
    try {
        // Reading the captions calls into the model outside write_sheet's wrapper, so an exception
        // here is caught locally and returned as Failed.
        const int columns = model.columnCount();
        for (int c = 0; c < columns; ++c)
            headers.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    } catch (const std::exception& e) {
        ViewExportResult out;
        out.status = ViewExportResult::Status::Failed;
        out.error_message = e.what();
        out.error_details = describe_exception(e);
        return out;
    }
    const int columns = static_cast<int>(headers.size());
    return write_sheet(
        path, headers, model.rowCount(), [&](int) { return columns; },
        [&](int r, int c) { return model.index(r, c).data(ExportRole); });
}

}  // namespace torva::plant
