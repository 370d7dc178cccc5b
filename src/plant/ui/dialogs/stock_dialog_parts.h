#pragma once
// The parts the receipt, issue and limit dialogs of both stock tabs (raw materials and finished
// goods) are built from.
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plant/services/stock_service.h"
#include "plant/store/constants.h"
#include "plant/ui/failure_reporter.h"

class QComboBox;
class QDoubleSpinBox;

namespace torva {
class DecimalField;
}
class QLabel;
class QWidget;

namespace torva::plant {

// A quantity box of `decimals` decimals (a material's issue takes the four its stock holds).
// Qt rounds the range to the decimals, so a minimum of 0.0001 reads 0.00 in a box of two and the
// box starts there; a minimum above 0 makes a refusal's range start at the box's smallest step.
DecimalField* stock_quantity_box(QWidget* parent, double minimum, double maximum, int decimals = STOCK_DECIMALS);

// Fills the list with one entry per item carrying its id: "{code} - {name}", or the text
// `label` gives.
void fill_stock_items(QComboBox* combo, const std::vector<StockItem>& items,
                      const std::function<std::string(const StockItem&)>& label = {});
// The id of the chosen entry; empty when none is chosen.
std::string chosen_item_id(const QComboBox* combo);

// A message of a refusal: its key and Serbian fallback (the title is "Greška").
struct RefusalText {
    const char* key;
    const char* fallback;
};

// The chosen item and a quantity above 0.
struct StockEntry {
    std::string id;
    double qty = 0.0;
};
// The entry, or none after the refusal's warning: a number field that does not read its text
// (numbers_readable), `no_item` when nothing is chosen, `qty_not_positive` (focus on the
// quantity) when the quantity is not above 0.
std::optional<StockEntry> checked_stock_entry(QWidget* parent, const QComboBox* combo, QDoubleSpinBox* quantity,
                                              RefusalText no_item, RefusalText qty_not_positive);

// Shows the stock an issue may take in `label`, with the decimals it holds up to the quantity
// box's ("0.0044" in a material's box of four, "12.35" in a box of two), and makes the figure
// shown the most the box takes; the issue passes the box's decimals to StockService::issue, so
// that figure issues all of the stock. A quantity typed before stays as typed (marked when it is
// now too much).
void show_issuable(QLabel* label, DecimalField* quantity, double available);
// `qty` as an issue dialog of `decimals` decimals shows it: the decimals it holds, two to
// `decimals` (held_qty_text within a box of four).
std::string issuable_text(double qty, int decimals);

// How one tab's limits dialog names its texts and log lines.
struct LimitsSaveTexts {
    // The keys are "{key_prefix}_min_greater_than_max_error", "..._edit_success",
    // "..._edit_optimistic_lock_message", "..._integrity_error_title" and
    // "..._edit_integrity_error_message".
    std::string key_prefix;
    // "inventory": "Successfully updated inventory for material {code}", "Error updating
    // inventory: {e}", ...
    std::string log_subject;
    // Set: a save without a stock row is refused with this error box.
    std::optional<RefusalText> no_stock_row;
};

// The save of a limits dialog: refuses a field that does not read its text (numbers_readable)
// and a minimum above a maximum (focus on the minimum), saves
// the limits against the row and version read, logs and shows the success, and tells failures
// apart (version conflict, integrity, locked, database, other). True when saved.
bool save_stock_limits(QWidget* dialog, Logger& log, const StockService& stock, const StockLimits& data,
                       QDoubleSpinBox* min_spin, QDoubleSpinBox* max_spin, const LimitsSaveTexts& texts);

// The integrity box of a stock action: "Greška Integriteta" under `title_key` with the shared
// message "Greška integriteta podataka:\n{error}\n\nProveri da li su podaci validni.".
BoxText stock_integrity_box(std::string title_key, std::string message_key);

}  // namespace torva::plant
