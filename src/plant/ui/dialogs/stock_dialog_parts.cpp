/*
 * Builds the pieces that the stock receipt, issue and limits dialogs share: a quantity box, an
 * item list whose entries carry item ids, the check of a chosen item and quantity, the display of
 * issuable stock, and the save of min/max limits. fill_stock_items stores each item's id as entry
 * data, chosen_item_id reads it back, and checked_stock_entry refuses an empty id. show_issuable
 * sets the label text and the quantity box's upper limit from the same available figure.
 * save_stock_limits turns any exception into a classified failure box and returns false, so the
 * calling dialog stays open.
 */
#include "plant/ui/dialogs/stock_dialog_parts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>

#include <algorithm>
#include <exception>

#include "common/number_format.h"
#include "plant/store/constants.h"
#include "plant/ui/dialogs/form_fields.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::plant {

DecimalField* stock_quantity_box(QWidget* parent, double minimum, double maximum, int decimals) {
    auto* spin = new DecimalField(parent);
    spin->setDecimals(decimals);
    // The box starts at 0 and the dialog refuses 0 with its own message; a refusal's range starts
    // at the smallest step above 0 (Qt would round a minimum such as 0.0001 to 0.00 in a box of
    // two anyway, and start a box of four at it).
    spin->setRange(minimum > 0.0 ? 0.0 : minimum, maximum);
    // The range alone no longer shows that the caller wanted a positive minimum, so the flag
    // carries it. For example, minimum 0.01 and maximum 1000 give range 0..1000 with the flag set,
    // while minimum -5 gives range -5..1000 with the flag cleared.
    spin->set_above_zero(minimum > 0.0);
    return spin;
}

void fill_stock_items(QComboBox* combo, const std::vector<StockItem>& items,
                      const std::function<std::string(const StockItem&)>& label) {
    keep_chooser_narrow(combo);
    // Cleared first, so that a second fill replaces the entries and does not append duplicates.
    combo->clear();
    for (const StockItem& item : items)
        combo->addItem(qs(label ? label(item) : item.code + " - " + item.name), qs(item.id));
}

std::string chosen_item_id(const QComboBox* combo) {
    // Index -1, after a clear or when nothing is chosen, gives an empty id, which
    // checked_stock_entry treats as no item.
    return combo->currentIndex() < 0 ? std::string() : ss(combo->currentData().toString());
}

std::optional<StockEntry> checked_stock_entry(QWidget* parent, const QComboBox* combo, QDoubleSpinBox* quantity,
                                              RefusalText no_item, RefusalText qty_not_positive) {
    // Checked before any value is read, so a field whose text does not parse stops the check here.
    if (!numbers_readable(parent)) return std::nullopt;
    StockEntry entry{chosen_item_id(combo), quantity->value()};
    if (entry.id.empty()) {
        show_warning_message(parent, tq("error", "Greška"), tq(no_item.key, no_item.fallback));
        return std::nullopt;
    }
    // This also catches the 0 the box starts at, and negatives when the box's minimum allows them.
    if (entry.qty <= 0.0) {
        show_warning_message(parent, tq("error", "Greška"), tq(qty_not_positive.key, qty_not_positive.fallback));
        quantity->setFocus();
        return std::nullopt;
    }
    return entry;
}

std::string issuable_text(double qty, int decimals) {
    // The smaller of the decimals the figure holds and the box's decimals: 0.0044 in a box of four
    // gives min(4, 4) = 4 and shows "0.0044".
    return format_fixed(qty, std::min(held_decimals(qty), decimals), true);
}

void show_issuable(QLabel* label, DecimalField* quantity, double available) {
    label->setText(qs(issuable_text(available, quantity->decimals())));
    // The minimum is kept and only the top changes. It is the figure as the box rounds it, clamped
    // at 0, so an available stock of -3 gives a top of 0 and never a range that ends below 0.
    quantity->set_limits(quantity->minimum(), std::max(0.0, shown_qty(available, quantity->decimals())));
}

BoxText stock_integrity_box(std::string title_key, std::string message_key) {
    return {std::move(title_key), "Greška Integriteta", std::move(message_key),
            "Greška integriteta podataka:\n{error}\n\nProveri da li su podaci validni."};
}

bool save_stock_limits(QWidget* dialog, Logger& log, const StockService& stock, const StockLimits& data,
                       QDoubleSpinBox* min_spin, QDoubleSpinBox* max_spin, const LimitsSaveTexts& texts) {
    // Joins the tab's prefix with a suffix, so a prefix P gives the key "P_edit_success".
    const auto key = [&](const char* suffix) { return texts.key_prefix + suffix; };
    const std::string& subject = texts.log_subject;
    try {
        if (!numbers_readable(dialog)) return false;
        const double min_stock = min_spin->value();
        const double max_stock = max_spin->value();
        // An out-of-order pair is refused before anything is written, and focus goes to the
        // minimum box.
        if (!StockService::limits_in_order(min_stock, max_stock)) {
            show_warning_message(dialog, tq("error", "Greška"),
                                 tq(key("_min_greater_than_max_error"), "Min stock ne može biti veći od Max stock!"));
            min_spin->setFocus();
            return false;
        }
        // Only a tab that sets no_stock_row refuses here; every other tab goes on with an empty
        // stock_id.
        if (texts.no_stock_row && data.stock_id.empty()) {
            show_error_message(dialog, tq("error", "Greška"), tq(texts.no_stock_row->key, texts.no_stock_row->fallback));
            return false;
        }
        // Without a stock row the save makes one, unless another copy made it since the read.
        stock.save_limits({.item_id = data.item_id,
                           .stock_id = data.stock_id,
                           .expected_row_version = data.row_version,
                           .min_stock = min_stock,
                           .max_stock = max_stock});
        log.info("Successfully updated " + subject + " for material " + data.code);
        show_success_message(dialog, tq("success", "Uspešno"),
                             tq(key("_edit_success"), "Zalihe su izmenjene!\n\nMin stock: {min_stock}\nMax stock: {max_stock}",
                                {{"min_stock", format_plain(min_stock)}, {"max_stock", format_plain(max_stock)}}));
        return true;
    } catch (const std::exception& e) {
        // Each failure kind gets its own log prefix with the subject. Only the conflict and
        // integrity boxes are set here, both keyed by the tab's prefix.
        report_failure(dialog, log,
                       {.conflict = "Optimistic lock conflict while updating " + subject + ": ",
                        .integrity = "Database integrity error while updating " + subject + ": ",
                        .database = "Database operation error while updating " + subject + ": ",
                        .other = "Error updating " + subject + ": "},
                       e,
                       {.conflict = BoxText{"optimistic_lock_conflict_title", "Podaci su izmenjeni",
                                            key("_edit_optimistic_lock_message"),
                                            "Zalihe su izmenjene od strane drugog korisnika.\n\nMolimo osvežite "
                                            "podatke i pokušajte ponovo."},
                        .integrity = stock_integrity_box(key("_integrity_error_title"),
                                                         key("_edit_integrity_error_message"))});
        return false;
    }
}

}  // namespace torva::plant
