/*
 * Runs the export action of a view table. It refuses an empty model either before or after the
 * file dialog, writes the model with export_model_workbook and tells the user how it went. A
 * written file is logged at info level and reported with its path and row count. A failed result
 * or an exception is logged at error level and shown. A permission failure gets its own box and
 * every other failure gets the general one. True comes back only when the file was written.
 */
#include "plant/ui/view_export_action.h"

#include <QAbstractItemModel>

#include "plant/models/view_export.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// Shared by a failed export result and a thrown exception; the box shows only the short error
// message.
void show_general_error(QWidget* parent, const std::string& message) {
    show_error_message(parent, tq("error", "Greška"),
                       tq("export_error_general", "Greška pri export-u:\n{error_message}", {{"error_message", message}}));
}

}  // namespace

bool run_view_export(QWidget* parent, Logger& log, const QAbstractItemModel& model, const ViewExportTexts& texts) {
    try {
        // allow_empty turns the check off entirely. Otherwise an empty model shows the no-data
        // warning, filled with texts.params, and the export stops.
        auto refuse_empty = [&] {
            if (texts.allow_empty || model.rowCount() > 0) return false;
            show_warning_message(parent, tq(texts.no_data_title_key, texts.no_data_title_fallback),
                                 tq(texts.no_data_key, texts.no_data_fallback, texts.params));
            return true;
        };
        // check_empty_first chooses whether the empty check runs before the file dialog or after
        // it. Exactly one of these two calls can refuse. Example: with the flag false and an empty
        // model, the user picks a file, then sees the warning, and nothing is written.
        if (texts.check_empty_first && refuse_empty()) return false;
        const auto path = get_export_file_path(parent, texts.default_name);
        if (!path) return false;
        if (!texts.check_empty_first && refuse_empty()) return false;

        const std::string file_path = ss(*path);
        const ViewExportResult result = export_model_workbook(model, file_path);
        if (result.ok()) {
            log.info("Exported " + texts.log_what + " to " + file_path);
            // The texts are copied, so the caller's params stay unchanged. The count is the
            // model's row count at the moment the file is written.
            TParams params = texts.params;
            params.emplace_back("file_path", file_path);
            params.emplace_back("count", static_cast<long long>(model.rowCount()));
            show_success_message(parent, tq("success", "Uspešno"), tq(texts.success_key, texts.success_fallback, params));
            return true;
        }
        std::string message;
        // Without failure_log_what the log line names the file path. With it, the line names that
        // text and says whether permission was the cause.
        if (texts.failure_log_what.empty())
            message = "Error exporting " + texts.log_what + " to " + file_path + ": " + result.error_message;
        else
            message = std::string(result.permission_denied() ? "Permission error while exporting " : "Error exporting ") +
                      texts.failure_log_what + ": " + result.error_message;
        // The details go only to the log; the user's box never shows them.
        if (!result.error_details.empty()) message += "\n" + result.error_details;
        log.error(message);
        if (result.permission_denied())
            show_error_message(parent, tq(texts.permission_title_key, texts.permission_title_fallback),
                               tq("export_permission_error",
                                  "Fajl je zaključan ili nemaš dozvolu za upis.\n\nZatvori Excel fajl ako je otvoren i "
                                  "pokušaj ponovo."));
        else
            show_general_error(parent, result.error_message);
    } catch (const std::exception& e) {
        // An exception is logged with whichever of the two names would be used for a failed
        // result, but never with the path.
        log.error("Error exporting " + (texts.failure_log_what.empty() ? texts.log_what : texts.failure_log_what) + ": " +
                      e.what(),
                  e);
        show_general_error(parent, e.what());
    }
    // Every path other than a written file ends here.
    return false;
}

}  // namespace torva::plant
