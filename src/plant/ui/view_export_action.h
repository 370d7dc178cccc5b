#pragma once
// The export button of a view table, one flow for every tab: ask for the file, refuse an empty
// table, write the model through the shared view export, and tell the user. A permission
// failure (the file is open in another program or not writable) has its own box
// (`export_permission_error`); any other failure shows `export_error_general`.
#include <QString>

#include <string>

#include "common/i18n.h"
#include "common/logger.h"

class QAbstractItemModel;
class QWidget;

namespace torva::plant {

struct ViewExportTexts {
    QString default_name;           // proposed file name, e.g. "plan_board.xlsx"
    std::string no_data_key;        // warning when the model has no row
    std::string no_data_fallback;
    std::string no_data_title_key = "error";
    std::string no_data_title_fallback = "Greška";
    std::string success_key;        // filled with {file_path}, {count} and `params`
    std::string success_fallback;
    std::string log_what;           // "plan board": "Exported plan board to {path}"
    // When set, a failure is logged "Permission error while exporting {failure_log_what}: {e}"
    // or "Error exporting {failure_log_what}: {e}" (else "Error exporting {log_what} to {path}: {e}").
    std::string failure_log_what;
    std::string permission_title_key = "error";  // title of the permission failure's box
    std::string permission_title_fallback = "Greška";
    bool check_empty_first = false; // refuse an empty table before the file dialog
    bool allow_empty = false;       // an empty table writes its header row alone
    TParams params;
};

// Returns true when the file was written.
bool run_view_export(QWidget* parent, Logger& log, const QAbstractItemModel& model, const ViewExportTexts& texts);

}  // namespace torva::plant
