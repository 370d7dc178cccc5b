/*
 * Builds the modal add and edit dialogs for a month's overhead and labour costs on a shared base
 * that owns the two amount fields, the notes box and the ReportsService. Each subclass constructor
 * puts its own leading rows in a QFormLayout and hands it to finish_layout, which appends the
 * shared rows and connects Save to the virtual save(). Both save() overrides read the fields, call
 * the service and branch on the returned PeriodSaveStatus. A refusal shows a warning and keeps the
 * dialog open, while a save shows the amounts and accepts. Exceptions from the service are logged
 * and shown through show_failure_box with a text for each failure kind.
 */
#include "plant/ui/dialogs/period_cost_dialogs.h"

#include <QDate>
#include <QVBoxLayout>

#include <exception>

#include "common/i18n.h"
#include "common/logger.h"
#include "plant/services/failure.h"
#include "plant/ui/dialogs/form_buttons.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/failure_reporter.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.period_cost_dialogs"); }

// Upper bound of each amount field; the lower bound is 0, so negative costs cannot be typed.
constexpr double kMaxAmount = 999999999.99;

// The dialogs' own unexpected-error box: the shorter message, without the call for the
// administrator.
BoxText unexpected_period_box() {
    // Title key, title fallback, message key, message fallback; the message carries an {error}
    // placeholder.
    return {"unexpected_error_title", "Nepredviđena Greška", "unexpected_error_message", "Nepredviđena greška:\n{error}"};
}

DecimalField* amount_input(QWidget* parent) {
    // Parented to the dialog, so Qt deletes it together with the dialog.
    auto* spin = new DecimalField(parent);
    spin->setRange(0.0, kMaxAmount);
    spin->setDecimals(2);
    spin->setPrefix(QString());
    spin->setSuffix(" " + qs(get_currency()));
    spin->setValue(0.0);
    return spin;
}

// Year and month stay numbers so the {month:02d} placeholder pads them, e.g. month 3 shows as
// "03"; both amounts go through format_currency.
TParams amounts_params(int year, int month, double overhead, double labor) {
    return {{"year", year}, {"month", month}, {"overhead", format_currency(overhead)}, {"labor", format_currency(labor)}};
}

// Month m is at index m - 1, January to December.
const char* const kMonthNames[] = {"Januar", "Februar", "Mart",      "April",   "Maj",      "Jun",
                                   "Jul",    "Avgust",  "Septembar", "Oktobar", "Novembar", "Decembar"};

}  // namespace

// ====================================================================== shared

PeriodCostDialogBase::PeriodCostDialogBase(Database& db, const QString& title, QWidget* parent)
    : QDialog(parent), service_(db) {
    setWindowTitle(title);
    setModal(true);
    // Created in the base constructor so each subclass constructor can already set values and
    // placeholders on them before finish_layout places them.
    overhead_spin_ = amount_input(this);
    labor_spin_ = amount_input(this);
    notes_edit_ = new QTextEdit(this);
    notes_edit_->setMaximumHeight(80);
}

void PeriodCostDialogBase::finish_layout(QFormLayout* form) {
    form->addRow(tq("reports_field_overhead", "Overhead Cost:"), overhead_spin_);
    form->addRow(tq("reports_field_labor", "Labor Cost:"), labor_spin_);
    form->addRow(tq("reports_field_notes", "Napomene:"), notes_edit_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    // The cancel and save buttons come from add_form_buttons; Save is then connected to the
    // virtual save(), so the subclass override runs on each click.
    add_form_buttons(this, layout, cancel_button_, save_button_);
    connect(save_button_, &QPushButton::clicked, this, &PeriodCostDialogBase::save);
}

// ss converts the trimmed QString to std::string; whitespace-only notes become an empty string.
std::string PeriodCostDialogBase::notes_text() const { return ss(notes_edit_->toPlainText().trimmed()); }

// Shown for PeriodSaveStatus::NoCosts, which the service returns instead of saving.
void PeriodCostDialogBase::warn_no_costs() {
    show_warning_message(this, tq("error", "Greška"), tq("reports_error_non_zero_costs", "Unesi barem jedan trošak!"));
}

// ====================================================================== add

AddPeriodCostDialog::AddPeriodCostDialog(Database& db, QWidget* parent)
    : PeriodCostDialogBase(db, tq("reports_add_period_dialog_title", "Dodaj Troškove za Period"), parent) {
    const QDate today = QDate::currentDate();
    year_spin_ = new WholeNumberField(this);
    // Years 2020 to 2100 only; the current year is preselected.
    year_spin_->setRange(2020, 2100);
    // Digit grouping off so a year reads as 2025 and not as 2,025.
    year_spin_->set_digit_groups(false);
    year_spin_->setValue(today.year());
    month_combo_ = new QComboBox(this);
    // Each item's data is its month number 1 to 12; save reads it back through currentData.
    for (int m = 1; m <= 12; ++m) month_combo_->addItem(QString::fromUtf8(kMonthNames[m - 1]), m);
    month_combo_->setCurrentIndex(today.month() - 1);
    notes_edit_->setPlaceholderText(tq("reports_notes_placeholder", "Napomene (opciono)"));

    auto* form = new QFormLayout();
    form->addRow(tq("reports_field_year", "Godina:"), year_spin_);
    form->addRow(tq("reports_field_month", "Mesec:"), month_combo_);
    finish_layout(form);
}

void AddPeriodCostDialog::save() {
    // When numbers_readable refuses, nothing is sent to the service and the dialog stays open.
    if (!numbers_readable(this)) return;
    const NewPeriodCost period{year_spin_->value(), month_combo_->currentData().toInt(), overhead_spin_->value(),
                               labor_spin_->value(), notes_text()};
    try {
        // Only Saved and Conflict reach the success path; NoCosts and Exists return with the
        // dialog still open.
        switch (service_.add_period(period)) {
            case PeriodSaveStatus::NoCosts: warn_no_costs(); return;
            // A month already recorded is not overwritten; the message points the planner to the
            // edit dialog.
            case PeriodSaveStatus::Exists:
                show_warning_message(this, tq("error", "Greška"),
                                     tq("reports_error_period_exists",
                                        "Troškovi za period {year}-{month:02d} već postoje!\n\nKoristi 'Izmeni Period' "
                                        "za ažuriranje.",
                                        {{"year", period.year}, {"month", period.month}}));
                return;
            case PeriodSaveStatus::Saved:
            case PeriodSaveStatus::Conflict: break;
        }
        logger().info("Successfully added period costs for " + period_display_text(period.year, period.month));
        show_success_message(this, tq("success", "Uspešno"),
                             tq("reports_add_period_success",
                                "Troškovi su dodati za period {year}-{month:02d}!\n\nOverhead: {overhead}\nLabor Cost: "
                                "{labor}",
                                amounts_params(period.year, period.month, period.overhead_cost, period.labor_cost)));
        // Reached only after the service reported a save, so the dialog closes accepted only then.
        accept();
    } catch (const std::exception& e) {
        // The integrity classification changes only the log wording; the box choice is left to
        // show_failure_box.
        const bool integrity = classify_failure(e) == FailureKind::Integrity;
        logger().error(std::string(integrity ? "Database integrity error: " : "Error adding period costs: ") + e.what(),
                       e);
        // One unexpected-error box serves the locked, database and other kinds; only integrity
        // failures get their own text.
        const BoxText other = unexpected_period_box();
        show_failure_box(this, e,
                         {.integrity = BoxText{"reports_integrity_error_title", "Greška Integriteta",
                                               "reports_add_period_integrity_error",
                                               "Greška integriteta podataka:\n{error}\n\nPeriod možda već postoji."},
                          .locked = other,
                          .database = other,
                          .other = other});
    }
}

// ====================================================================== edit

EditPeriodCostDialog::EditPeriodCostDialog(Database& db, PeriodCostRow period, QWidget* parent)
    : PeriodCostDialogBase(db, tq("reports_edit_period_dialog_title", "Izmeni Troškove za Period"), parent),
      period_(std::move(period)) {
    // The period is shown as fixed text, so the edit dialog cannot move costs to another month.
    period_label_ = new QLabel(qs(period_.display()), this);
    auto* form = new QFormLayout();
    form->addRow(tq("reports_field_period", "Period:"), period_label_);
    finish_layout(form);
    // The save writes both amounts: one the field cannot hold shows whole and marked, and the
    // save waits for one it takes.
    overhead_spin_->show_value(period_.overhead_cost);
    labor_spin_->show_value(period_.labor_cost);
    notes_edit_->setPlainText(qs(period_.notes));
}

void EditPeriodCostDialog::save() {
    if (!numbers_readable(this)) return;
    const double overhead = overhead_spin_->value();
    const double labor = labor_spin_->value();
    try {
        // The row_version read at open lets the service answer Conflict when the row changed
        // meanwhile; the year and month are not sent.
        switch (service_.update_period(period_.id, period_.row_version, overhead, labor, notes_text())) {
            case PeriodSaveStatus::NoCosts: warn_no_costs(); return;
            case PeriodSaveStatus::Conflict:
                // A conflict is logged as a warning and the dialog stays open with the typed
                // values.
                logger().warning("Period costs for " + period_.display() + " changed since they were read; not saved");
                show_warning_message(this, tq("optimistic_lock_conflict_title", "Podaci su izmenjeni"),
                                     tq("reports_period_conflict_message",
                                        "Troškovi za period {period} su izmenjeni od strane drugog korisnika.\n\n"
                                        "Molimo osvežite podatke i pokušajte ponovo.",
                                        {{"period", period_.display()}}));
                return;
            case PeriodSaveStatus::Saved:
            case PeriodSaveStatus::Exists: break;
        }
        logger().info("Successfully updated period costs for " + period_.display());
        // The success text takes year and month from the stored row and the amounts from the
        // fields.
        show_success_message(this, tq("success", "Uspešno"),
                             tq("reports_edit_period_success",
                                "Troškovi su ažurirani za period {year}-{month:02d}!\n\nOverhead: {overhead}\nLabor "
                                "Cost: {labor}\n\nKoristi 'Preracunaj Period' za ponovnu raspodelu.",
                                amounts_params(period_.year, period_.month, overhead, labor)));
        accept();
    } catch (const std::exception& e) {
        logger().error(std::string("Error updating period costs: ") + e.what(), e);
        const BoxText other = unexpected_period_box();
        // Every failure kind shows the same box here, including integrity failures.
        show_failure_box(this, e, {.integrity = other, .locked = other, .database = other, .other = other});
    }
}

}  // namespace torva::plant
