#include "plant/models/view_export.h"

#include "common/error_trace.h"
#include "plant/models/model_roles.h"
#include "xlsx/workbook.h"

namespace torva::plant {

namespace {

sqlite::Value to_value(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: return v.toDouble();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong: return static_cast<long long>(v.toLongLong());
        case QMetaType::Bool: return v.toBool() ? 1LL : 0LL;
        default: {
            const QString s = v.toString();
            if (s.isEmpty()) return {};
            return s.toStdString();
        }
    }
}

ViewExportResult from_table_result(const xlsx::TableExportResult& r) {
    ViewExportResult out;
    switch (r.status) {
        case xlsx::TableExportResult::Status::Ok: out.status = ViewExportResult::Status::Ok; break;
        case xlsx::TableExportResult::Status::PermissionDenied:
            out.status = ViewExportResult::Status::PermissionDenied;
            break;
        case xlsx::TableExportResult::Status::Failed: out.status = ViewExportResult::Status::Failed; break;
    }
    out.error_message = r.error_message;
    if (r.error) out.error_details = describe_exception(*r.error);
    return out;
}

ViewExportResult failed(const std::exception& e) {
    ViewExportResult out;
    out.status = ViewExportResult::Status::Failed;
    out.error_message = e.what();
    out.error_details = describe_exception(e);
    return out;
}

}  // namespace

ViewExportResult export_values_workbook(const std::vector<std::string>& headers,
                                        const std::vector<std::vector<QVariant>>& rows,
                                        const std::string& path) noexcept {
    try {
        std::vector<std::vector<sqlite::Value>> values;
        values.reserve(rows.size());
        for (const auto& row : rows) {
            std::vector<sqlite::Value> record;
            record.reserve(row.size());
            for (const auto& cell : row) record.push_back(to_value(cell));
            values.push_back(std::move(record));
        }
        return from_table_result(xlsx::export_table_workbook(path, headers, values));
    } catch (const std::exception& e) {
        return failed(e);
    }
}

ViewExportResult export_model_workbook(const QAbstractItemModel& model, const std::string& path) noexcept {
    try {
        std::vector<std::string> headers;
        const int columns = model.columnCount();
        for (int c = 0; c < columns; ++c)
            headers.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        std::vector<std::vector<QVariant>> rows;
        rows.reserve(static_cast<std::size_t>(model.rowCount()));
        for (int r = 0; r < model.rowCount(); ++r) {
            std::vector<QVariant> record;
            record.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) record.push_back(model.index(r, c).data(ExportRole));
            rows.push_back(std::move(record));
        }
        return export_values_workbook(headers, rows, path);
    } catch (const std::exception& e) {
        return failed(e);
    }
}

}  // namespace torva::plant
