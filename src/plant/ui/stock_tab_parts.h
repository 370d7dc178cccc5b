#pragma once
// The actions both stock tabs (raw materials and finished goods) share: opening a stock dialog,
// and exchanging the stock with a workbook.
#include <QDialog>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/logger.h"
#include "plant/services/import_result.h"
#include "plant/services/stock_service.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/ui_helpers.h"

class QTableView;
class QWidget;

namespace torva::plant {

// Builds Dialog(args..., parent) and runs it through the dialog seam; true when it was accepted.
// A failure to build it (its lists could not be read) is logged ("Error opening {what}: {e}")
// and shown.
template <class Dialog, class... Args>
bool run_stock_dialog(QWidget* parent, Logger& log, std::string_view what, Args&&... args) {
    try {
        Dialog dialog(std::forward<Args>(args)..., parent);
        return run_dialog(dialog) == QDialog::Accepted;
    } catch (const std::exception& e) {
        log.error("Error opening " + std::string(what) + ": " + e.what(), e);
        show_database_error(parent, e);
        return false;
    }
}

// A text as its translation key and Serbian fallback.
struct KeyedText {
    std::string key;
    std::string fallback;
};

struct StockExportTexts {
    std::string file_prefix;  // "zalihe_": the proposed name adds the local time and ".xlsx"
    BoxText success;          // filled with {file_path} and {count}
    BoxText failure;          // a warning
    std::string log_line;     // "Error exporting inventory: " (followed by the failure)
};

// Asks for the file and writes the stock sheet with `write`; the success box counts
// `shown_rows`, the rows the tab shows (the sheet holds every stock row whatever it shows).
void run_stock_export(QWidget* parent, Logger& log, const StockExportTexts& texts,
                      const std::function<bool(const std::string&)>& write, int shown_rows);

struct StockImportTexts {
    KeyedText dialog_title;     // of the open-file dialog
    KeyedText confirm_title;
    KeyedText confirm_message;  // what the import replaces, with {file_path}
    BoxText success;
    BoxText failure;            // a warning
    std::string log_line;
};

// Asks for the workbook, then whether to replace the stock by it (default No: nothing changes),
// and runs `replace`; a sheet with refused rows is told row by row. True when it imported (the
// caller refreshes).
bool run_stock_import(QWidget* parent, Logger& log, const StockImportTexts& texts,
                      const std::function<ImportResult(const std::string&)>& replace);

// The record id (IdRole) of the first selected row of a table; none without a selection, empty
// when the row carries no id.
std::optional<std::string> selected_record_id(const QTableView* table);

struct LimitsEditTexts {
    KeyedText no_selection;
    KeyedText no_id;
    KeyedText not_found;  // no item of the kind (or, with `needs_stock_row`, no stock row)
    bool needs_stock_row = false;
    KeyedText load_error;  // an error box, with {error}
    std::string log_line;  // "Error loading inventory for edit: " (followed by the failure)
};

// The edit action of a stock tab: refuses a missing selection or id with a warning, reads the
// item's limits with the row version the save is checked against and opens them with `open`
// (true when accepted). A failure of the read or the dialog is logged and shown. True when the
// dialog was accepted (the caller refreshes).
bool run_limits_edit(QWidget* tab, Logger& log, const StockService& stock,
                     const std::optional<std::string>& selected_id, const LimitsEditTexts& texts,
                     const std::function<bool(const StockLimits&)>& open);

}  // namespace torva::plant
