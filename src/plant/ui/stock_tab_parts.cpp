/*
 * Holds the flows both stock tabs share: exporting and importing a stock workbook, finding the
 * selected record's id, and opening the limits editor. Each flow takes its texts as a struct of
 * translation keys and fallbacks, so each tab supplies its own wording. The work is passed in as a
 * callback. Inside the exception-guarded flows, an exception is logged with texts.log_line and
 * shown to the user. The boolean results tell the calling tab whether to refresh.
 */
#include "plant/ui/stock_tab_parts.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

#include "common/time_text.h"
#include "plant/ui/import_result_box.h"
#include "plant/models/model_roles.h"
#include "widgets/qt_text.h"

namespace torva::plant {

namespace {

// A BoxText carries separate keys and fallbacks for the title and the message. These two helpers
// translate each half.
QString box_title(const BoxText& box) { return tq(box.title_key, box.title_fallback); }
QString box_message(const BoxText& box, const TParams& params = {}) {
    return tq(box.message_key, box.message_fallback, params);
}

}  // namespace

void run_stock_export(QWidget* parent, Logger& log, const StockExportTexts& texts,
                      const std::function<bool(const std::string&)>& write, int shown_rows) {
    try {
        // The proposed name is file_prefix, then the current local time text, then ".xlsx".
        const auto path = get_export_file_path(parent, qs(texts.file_prefix + get_current_datetime_excel() + ".xlsx"));
        // A cancelled file dialog ends the export with no box at all.
        if (!path) return;
        const std::string file_path = ss(*path);
        // The callback's result alone picks the box. The success count is shown_rows, which can be
        // fewer than the rows written.
        if (write(file_path))
            show_success_message(parent, box_title(texts.success),
                                 box_message(texts.success, {{"file_path", file_path}, {"count", shown_rows}}));
        else
            show_warning_message(parent, box_title(texts.failure), box_message(texts.failure));
    } catch (const std::exception& e) {
        log.error(texts.log_line + e.what(), e);
        show_unexpected_error(parent, e);
    }
}

// The steps run in order: choose the file, confirm, then replace. A cancel or a "no" at either of
// the first two steps returns false before replace runs, so nothing changes.
bool run_stock_import(QWidget* parent, Logger& log, const StockImportTexts& texts,
                      const std::function<ImportResult(const std::string&)>& replace) {
    try {
        const auto path = get_import_file_path(parent, tq(texts.dialog_title.key, texts.dialog_title.fallback));
        if (!path) return false;
        const std::string file_path = ss(*path);
        if (!confirm_action(parent, tq(texts.confirm_title.key, texts.confirm_title.fallback),
                            tq(texts.confirm_message.key, texts.confirm_message.fallback, {{"file_path", file_path}})))
            return false;
        const ImportResult result = replace(file_path);
        // Checked before the plain failure: a refusal with failed rows gets the row-by-row box.
        // imported false with zero failed rows falls to the generic warning below.
        if (!result.imported && result.failed_rows > 0) {
            show_import_refused(parent, result);
            return false;
        }
        if (!result.imported) {
            show_warning_message(parent, box_title(texts.failure), box_message(texts.failure));
            return false;
        }
        show_success_message(parent, box_title(texts.success), box_message(texts.success));
        return true;
    } catch (const std::exception& e) {
        log.error(texts.log_line + e.what(), e);
        show_unexpected_error(parent, e);
        return false;
    }
}

// selectedIndexes lists every selected cell, in no guaranteed row order, so the smallest row is
// searched for. Example: cells in rows 4, 2 and 4 give row 2. The id is read from column 0 of that
// row, from the view's own model, under IdRole.
std::optional<std::string> selected_record_id(const QTableView* table) {
    const QModelIndexList selected = table->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return std::nullopt;
    int first_row = selected.first().row();
    for (const QModelIndex& index : selected) first_row = std::min(first_row, index.row());
    return ss(table->model()->index(first_row, 0).data(IdRole).toString());
}

bool run_limits_edit(QWidget* tab, Logger& log, const StockService& stock,
                     const std::optional<std::string>& selected_id, const LimitsEditTexts& texts,
                     const std::function<bool(const StockLimits&)>& open) {
    // Returns false so each refusal can be returned straight to the caller.
    const auto refuse = [&](const KeyedText& text) {
        show_warning_message(tab, tq("error", "Greška"), tq(text.key, text.fallback));
        return false;
    };
    // A missing selection is refused before an empty id, and both before any read of the database.
    if (!selected_id) return refuse(texts.no_selection);
    if (selected_id->empty()) return refuse(texts.no_id);
    try {
        const auto limits = stock.limits_of(*selected_id);
        // With needs_stock_row, limits found for the item but with an empty stock_id count as not
        // found.
        if (!limits || (texts.needs_stock_row && limits->stock_id.empty())) return refuse(texts.not_found);
        return open(*limits);
    } catch (const std::exception& e) {
        // A throwing read or a throwing open callback ends here. The error box carries the
        // exception text as {error}.
        log.error(texts.log_line + e.what(), e);
        show_error_message(tab, tq("error", "Greška"),
                           tq(texts.load_error.key, texts.load_error.fallback, {{"error", e.what()}}));
        return false;
    }
}

}  // namespace torva::plant
