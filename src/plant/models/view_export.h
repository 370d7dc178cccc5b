#pragma once
// The shared view export: a table model written as one workbook sheet with a header row (the
// model's captions) and one row per model row, no index column. Each cell takes the model's
// ExportRole value: numbers stay numbers, texts stay texts, an empty value is an empty cell.
#include <QAbstractItemModel>
#include <QVariant>

#include <string>
#include <vector>

namespace torva::plant {

struct ViewExportResult {
    enum class Status { Ok, PermissionDenied, Failed };
    Status status = Status::Ok;
    std::string error_message;  // the failure's text (empty on success)
    std::string error_details;  // type, message and trace of the failure, for the log
    bool ok() const { return status == Status::Ok; }
    bool permission_denied() const { return status == Status::PermissionDenied; }
};

// Every row of `model` as it holds them (a proxy: the rows it shows). Never throws.
ViewExportResult export_model_workbook(const QAbstractItemModel& model, const std::string& path) noexcept;

// The same for rows given as values (QVariant: double, integer, text, or invalid for empty).
ViewExportResult export_values_workbook(const std::vector<std::string>& headers,
                                        const std::vector<std::vector<QVariant>>& rows,
                                        const std::string& path) noexcept;

}  // namespace torva::plant
