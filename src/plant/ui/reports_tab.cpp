/*
 * The reports tab shows four tables: period costs, a costing report for the month chosen in a
 * combo, KPI indicators, and planner analytics filtered by plant, line, product and a due-date
 * range. reload_all fills them in a fixed order because later steps read what earlier steps set.
 * The period combo is refilled before the costing report reads its current key, and the plant
 * filter is filled before the line filter that depends on it. Combo refills block signals so that
 * a refill triggers no report load of its own; the loads that follow run explicitly. Cost
 * distribution goes through a preview, a confirmation and an apply step that can report the data
 * changed in between. Exports build their own models and pass them to run_view_export.
 */
#include "plant/ui/reports_tab.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <exception>

#include "common/i18n.h"
#include "common/logger.h"
#include "plant/ui/dialogs/period_cost_dialogs.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/list_tab_parts.h"
#include "plant/ui/view_export_action.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.reports_tab"); }

QString error_title() { return tq("error", "Greška"); }

// These settings are shared by all four report tables. Only the period table is also given
// whole-row single selection, in build_period_group.
void set_up_table(QTableView* table) {
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    apply_table_style(table);
}

}  // namespace

// reload_all is called directly here, not through refresh_data, so a failure of the first load
// leaves the constructor by exception.
ReportsTab::ReportsTab(Database& db, QWidget* parent)
    : QWidget(parent), db_(db), service_(db), kpi_service_(db), analytics_service_(db) {
    setup_ui();
    reload_all();
}

// ---------------------------------------------------------------- layout

void ReportsTab::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* buttons = new QHBoxLayout();
    // An empty tooltip sets none. Each button is connected to its slot on this tab and added to
    // the top row in the order created.
    auto add_button = [&](const char* key, const char* fallback, const QString& tooltip, auto slot) {
        auto* button = new QPushButton(tq(key, fallback), this);
        if (!tooltip.isEmpty()) button->setToolTip(tooltip);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        return button;
    };
    add_period_button_ = add_button("reports_btn_add_period", "➕ Dodaj Period Troškova",
                                    tq("reports_btn_add_period_tooltip", "Dodaj OH i LC troškove za period"),
                                    &ReportsTab::show_add_period_dialog);
    edit_period_button_ = add_button("reports_btn_edit_period", "✏️ Izmeni Period", "Izmeni troškove za period",
                                     &ReportsTab::edit_period);
    distribute_button_ = add_button("reports_btn_distribute", "🔄 Raspodeli Troškove",
                                    "Raspodeli troškove na završene WO u periodu", &ReportsTab::distribute_costs);
    recalculate_button_ = add_button("reports_btn_recalculate", "🔁 Preracunaj Period", "Preracunaj troškove za period",
                                     &ReportsTab::recalculate_period);
    refresh_button_ = add_button("reports_btn_refresh", "🔄 Refresh", QString(), &ReportsTab::refresh_data);
    export_costing_button_ = add_button("reports_btn_export_costing", "📤 Export Costing Excel",
                                        "Izvezi obračun cene koštanja u Excel", &ReportsTab::export_costing_to_excel);
    export_kpi_button_ = add_button("reports_btn_export_kpi", "📤 Export KPI Excel", "Izvezi KPI pokazatelje u Excel",
                                    &ReportsTab::export_kpi_to_excel);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* content = new QHBoxLayout();
    // Stretch factors 1 and 2 give the period table one third of the width and the right column
    // two thirds. The three groups in that column share its height equally.
    content->addWidget(build_period_group(), 1);
    group_column_ = new QVBoxLayout();
    group_column_->addWidget(build_costing_group(), 1);
    group_column_->addWidget(build_kpi_group(), 1);
    group_column_->addWidget(build_planner_group(), 1);
    content->addLayout(group_column_, 2);
    layout->addLayout(content);
}

QGroupBox* ReportsTab::build_period_group() {
    period_group_ = new QGroupBox(tq("reports_group_period_costs", "Troškovi po Periodima"), this);
    auto* layout = new QVBoxLayout(period_group_);
    period_table_ = new QTableView(period_group_);
    period_table_->setModel(&period_model_);
    period_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    period_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    set_up_table(period_table_);
    layout->addWidget(period_table_);
    return period_group_;
}

QGroupBox* ReportsTab::build_costing_group() {
    costing_group_ = new QGroupBox(tq("reports_group_costing", "Obračun Cene Koštanja"), this);
    auto* layout = new QVBoxLayout(costing_group_);

    auto* selector_row = new QHBoxLayout();
    selector_row->addWidget(new QLabel(tq("reports_label_period", "Period:"), costing_group_));
    period_selector_ = new QComboBox(costing_group_);
    selector_row->addWidget(period_selector_);
    selector_row->addStretch();
    layout->addLayout(selector_row);

    costing_table_ = new QTableView(costing_group_);
    costing_table_->setModel(&costing_model_);
    set_up_table(costing_table_);
    layout->addWidget(costing_table_);

    auto* export_row = new QHBoxLayout();
    export_row->addStretch();
    costing_export_button_ = new QPushButton(tq("reports_btn_export_costing", "📤 Export Excel"), costing_group_);
    costing_export_button_->setToolTip("Izvezi obračun cene koštanja u Excel");
    export_row->addWidget(costing_export_button_);
    layout->addLayout(export_row);

    connect(costing_export_button_, &QPushButton::clicked, this, &ReportsTab::export_costing_to_excel);
    // A user's choice of month reloads the costing table with error reporting. Programmatic
    // refills do not reach this, because load_period_selector blocks the combo's signals.
    connect(period_selector_, &QComboBox::currentIndexChanged, this, [this] { load_costing_report(); });
    return costing_group_;
}

QGroupBox* ReportsTab::build_kpi_group() {
    kpi_group_ = new QGroupBox(tq("reports_group_kpi", "KPI Pokazatelji"), this);
    auto* layout = new QVBoxLayout(kpi_group_);
    kpi_table_ = new QTableView(kpi_group_);
    kpi_table_->setModel(&kpi_model_);
    set_up_table(kpi_table_);
    layout->addWidget(kpi_table_);

    auto* export_row = new QHBoxLayout();
    export_row->addStretch();
    kpi_export_button_ = new QPushButton(tq("reports_btn_export_kpi", "📤 Export Excel"), kpi_group_);
    kpi_export_button_->setToolTip("Izvezi KPI pokazatelje u Excel");
    export_row->addWidget(kpi_export_button_);
    layout->addLayout(export_row);
    connect(kpi_export_button_, &QPushButton::clicked, this, &ReportsTab::export_kpi_to_excel);
    return kpi_group_;
}

QGroupBox* ReportsTab::build_planner_group() {
    planner_group_ = new QGroupBox(tq("reports_group_planner", "Analitika Planera Proizvodnje"), this);
    auto* layout = new QVBoxLayout(planner_group_);

    // Two rows of filters, the lists and then the dates with the button, so that the group
    // leaves the period table its share of the width.
    auto* lists = new QHBoxLayout();
    auto* dates = new QHBoxLayout();
    auto add_labelled = [&](QHBoxLayout* row, const char* label, QWidget* input) {
        auto* caption = new QLabel(QString::fromUtf8(label), planner_group_);
        caption->setBuddy(input);  // a refusal names the field by it
        row->addWidget(caption);
        row->addWidget(input);
    };
    plant_filter_ = new QComboBox(planner_group_);
    line_filter_ = new QComboBox(planner_group_);
    product_filter_ = new QComboBox(planner_group_);
    for (QComboBox* combo : {plant_filter_, line_filter_, product_filter_}) keep_chooser_narrow(combo, TAB_CHOOSER_LENGTH);
    const QDate today = QDate::currentDate();
    // The default range runs from one month back to today. addMonths clamps to the month's last
    // day, so opening the tab on 31 March starts the range on the last day of February.
    due_from_edit_ = new DateField(today.addMonths(-1), planner_group_);
    due_to_edit_ = new DateField(today, planner_group_);
    for (DateField* edit : {due_from_edit_, due_to_edit_}) edit->setCalendarPopup(true);
    add_labelled(lists, "Pogon:", plant_filter_);
    add_labelled(lists, "Linija:", line_filter_);
    add_labelled(lists, "Proizvod:", product_filter_);
    lists->addStretch();
    add_labelled(dates, "Rok od:", due_from_edit_);
    add_labelled(dates, "do:", due_to_edit_);
    planner_filter_button_ = new QPushButton(tq("reports_btn_planner_filter", "🔍 Primeni filter"), planner_group_);
    dates->addWidget(planner_filter_button_);
    dates->addStretch();
    layout->addLayout(lists);
    layout->addLayout(dates);

    planner_table_ = new QTableView(planner_group_);
    planner_table_->setModel(&planner_model_);
    set_up_table(planner_table_);
    layout->addWidget(planner_table_);

    auto* export_row = new QHBoxLayout();
    export_row->addStretch();
    planner_export_button_ = new QPushButton(tq("reports_btn_export_planner", "📤 Export Planer Excel"), planner_group_);
    planner_export_button_->setToolTip("Izvezi detalje iz Planera po filterima u Excel");
    export_row->addWidget(planner_export_button_);
    layout->addLayout(export_row);

    // Connected once every widget exists.
    auto reload = [this] { guarded_planner_load([this] { load_planner_report(); }); };
    // A plant change goes through on_plant_filter_changed because the line list depends on the
    // plant. The other filters only reload the report.
    connect(plant_filter_, &QComboBox::currentIndexChanged, this, [this] { on_plant_filter_changed(); });
    connect(line_filter_, &QComboBox::currentIndexChanged, this, reload);
    connect(product_filter_, &QComboBox::currentIndexChanged, this, reload);
    // A due date filters once it is entered, not at every key of it.
    connect(due_from_edit_, &DateField::date_entered, this, reload);
    connect(due_to_edit_, &DateField::date_entered, this, reload);
    connect(planner_filter_button_, &QPushButton::clicked, this, reload);
    connect(planner_export_button_, &QPushButton::clicked, this, &ReportsTab::export_planner_report_to_excel);
    return planner_group_;
}

// ---------------------------------------------------------------- loading

void ReportsTab::reload_all() {
    // There is no try here; refresh_data and the constructor decide how a failure surfaces. Each
    // step relies on the ones before it.
    load_periods();
    load_period_selector();
    fill_costing_report();
    load_kpi_indicators();
    load_planner_filters();
    load_planner_report();
}

void ReportsTab::refresh_data() {
    try {
        reload_all();
    } catch (const std::exception& e) {
        logger().error(std::string("Error refreshing reports: ") + e.what(), e);
        show_database_error(this, e);
    }
}

void ReportsTab::load_periods() {
    period_model_.set_rows(service_.periods());
}

void ReportsTab::load_period_selector() {
    // The months are read before the combo is cleared, so a failing read leaves the previous
    // entries in place.
    const std::vector<YearMonth> months = service_.period_months();
    // The costing table follows in reload_all (and on the user's choices), not on the refill.
    QSignalBlocker block(period_selector_);
    period_selector_->clear();
    for (const YearMonth& m : months)
        period_selector_->addItem(qs(period_display_text(m.year, m.month)), qs(period_key_text(m.year, m.month)));
    if (period_selector_->count() > 0) period_selector_->setCurrentIndex(0);
}

void ReportsTab::fill_costing_report() {
    // When the current data does not parse as a period, the costing table is emptied rather than
    // left showing an earlier month.
    const auto period = parse_period_key(ss(period_selector_->currentData().toString()));
    if (!period) {
        costing_model_.set_rows({});
        return;
    }
    costing_model_.set_rows(service_.costing_report(period->year, period->month));
}

void ReportsTab::load_costing_report() {
    try {
        fill_costing_report();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading costing report: ") + e.what(), e);
        show_database_error(this, e);
    }
}

// selectedIndexes returns one index per selected cell in no promised order. Taking the smallest
// row gives a single row. The id comes from the COL_ID cell's IdRole, and the display text from
// the loaded row.
std::optional<ReportsTab::SelectedPeriod> ReportsTab::selected_period() const {
    const QModelIndexList selected = period_table_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return std::nullopt;
    int row = selected.front().row();
    for (const QModelIndex& index : selected) row = std::min(row, index.row());
    const PeriodCostRow& period = period_model_.row_at(row);
    return SelectedPeriod{period_model_.index(row, PeriodCostModel::COL_ID).data(IdRole).toString().toStdString(),
                          period.display()};
}

// Both refusals warn and return none: the caller's message when nothing is selected, and a shared
// message when the row carries no id. Callers then only need to return.
std::optional<ReportsTab::SelectedPeriod> ReportsTab::selected_period_with_id(const char* no_selection_key,
                                                                           const char* no_selection_fallback) {
    auto selected = selected_period();
    if (!selected) {
        show_warning_message(this, error_title(), tq(no_selection_key, no_selection_fallback));
        return std::nullopt;
    }
    if (selected->id.empty()) {
        show_warning_message(this, error_title(), tq("reports_period_id_not_found_error", "ID perioda nije pronađen!"));
        return std::nullopt;
    }
    return selected;
}

// ---------------------------------------------------------------- periods

void ReportsTab::show_add_period_dialog() {
    try {
        AddPeriodCostDialog dialog(db_, this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error(std::string("Error adding period costs: ") + e.what(), e);
        show_unexpected_error(this, e);
    }
}

void ReportsTab::edit_period() {
    try {
        const auto selected = selected_period_with_id("reports_select_period_for_edit_error", "Izaberi period za izmenu!");
        if (!selected) return;
        // The period is reloaded by id so the dialog edits the stored values. A period deleted
        // meanwhile gets the not-found warning.
        const auto period = service_.period(selected->id);
        if (!period) {
            show_warning_message(this, error_title(), tq("reports_period_not_found_error", "Period nije pronađen!"));
            return;
        }
        EditPeriodCostDialog dialog(db_, *period, this);
        if (run_dialog(dialog) == QDialog::Accepted) refresh_data();
    } catch (const std::exception& e) {
        logger().error(std::string("Error opening period costs: ") + e.what(), e);
        show_database_error(this, e);
    }
}

// ---------------------------------------------------------------- distribution

void ReportsTab::distribute_costs() {
    // The inner apply catch and the outer catch both use this, so every distribution failure is
    // logged and shown the same way.
    auto fail = [this](const std::exception& e) {
        logger().error(std::string("Error distributing costs: ") + e.what(), e);
        show_error_message(this, error_title(),
                           tq("reports_distribute_error", "Greška pri raspodeli troškova:\n{error}", {{"error", e.what()}}));
    };
    try {
        const auto selected = selected_period_with_id("reports_select_period_for_distribute_error",
                                                      "Izaberi period za raspodelu troškova!");
        if (!selected) return;
        const std::string& period_text = selected->display;
        // The preview computes the plan and a status from the stored data. Every status other than
        // Ready warns and returns before the user is asked anything.
        const DistributionPreview preview = service_.prepare_distribution(selected->id);
        const DistributionPlan& plan = preview.plan;
        switch (preview.status) {
            case DistributionCheck::PeriodNotFound:
                show_warning_message(this, error_title(), tq("reports_period_not_found_error", "Period nije pronađen!"));
                return;
            case DistributionCheck::NoCosts:
                show_warning_message(this, tq("warning", "Upozorenje"),
                                     tq("reports_period_zero_costs_error", "Troškovi za period su 0!"));
                return;
            case DistributionCheck::NoReceipts:
                // This message is built from fixed text and the period instead of a translation
                // key.
                show_warning_message(this, QString::fromUtf8("Greška"),
                                     qs("Nema završenih WO u periodu " + period_text + "!"));
                return;
            case DistributionCheck::NoMaterialCost:
                show_warning_message(this, tq("warning", "Upozorenje"),
                                     tq("reports_total_material_zero_error",
                                        "Ukupan trošak materijala je 0 - nema osnove za raspodelu po vrednosti!"));
                return;
            case DistributionCheck::Ready: break;
        }
        // The question shows the plan's totals. total_qty is passed as a double to match its
        // ",.0f" placeholder.
        const bool confirmed = confirm_action(
            this, tq("reports_distribute_confirm_title", "Potvrda raspodele"),
            tq("reports_distribute_confirm_message",
               "Raspodeli troškove za period {period}?\n\nOverhead: {overhead}\nLabor Cost: {labor}\n\nBroj WO: "
               "{wo_count}\nUkupna količina: {total_qty:,.0f} kom\nUkupan trošak materijala: {total_material}\n\n"
               "Troškovi će biti raspoređeni proporcionalno VREDNOSTI materijala po WO-u.",
               {{"period", period_text},
                {"overhead", format_currency(plan.overhead_cost)},
                {"labor", format_currency(plan.labor_cost)},
                {"wo_count", plan.wo_count()},
                {"total_qty", static_cast<double>(plan.total_qty)},
                {"total_material", format_currency(plan.total_material)}}));
        if (!confirmed) return;

        // distribute applies exactly the plan the user confirmed. Changed means the stored data no
        // longer matches that preview, and the user is told nothing was distributed.
        DistributionOutcome outcome;
        try {
            outcome = service_.distribute(plan);
        } catch (const std::exception& e) {
            fail(e);
            return;
        }
        if (outcome == DistributionOutcome::Changed) {
            logger().warning("Costs of period " + period_text + " not distributed: the data changed meanwhile");
            show_warning_message(this, tq("optimistic_lock_conflict_title", "Podaci su izmenjeni"),
                                 tq("reports_distribute_changed_message",
                                    "Podaci za period {period} su izmenjeni u međuvremenu.\n\nNišta nije raspoređeno. "
                                    "Pokušaj ponovo.",
                                    {{"period", period_text}}));
            return;
        }
        logger().info("Successfully distributed costs for period " + period_text);
        show_success_message(this, tq("success", "Uspešno"),
                             tq("reports_distribute_success",
                                "Troškovi su raspoređeni za period {period}!\n\nRaspoređeno na {wo_count} Work Order-a.",
                                {{"period", period_text}, {"wo_count", plan.wo_count()}}));
        // After success the whole tab reloads, so the period and costing tables show the
        // distributed values. refresh_data reports its own failures.
        refresh_data();
    } catch (const std::exception& e) {
        fail(e);
    }
}

// Recalculation adds only its own selection check and confirmation before running
// distribute_costs. That method then checks the id, builds the preview and asks its own
// confirmation.
void ReportsTab::recalculate_period() {
    try {
        const auto selected = selected_period();
        if (!selected) {
            show_warning_message(this, error_title(),
                                 tq("reports_select_period_for_recalc_error", "Izaberi period za preracun!"));
            return;
        }
        if (!confirm_action(this, tq("reports_recalc_confirm_title", "Potvrda preracuna"),
                            tq("reports_recalc_confirm_message",
                               "Preracunati troškove za period {period}?\n\nOvo će ponovo rasporediti OH i LC "
                               "troškove\nna sve završene WO u tom periodu.",
                               {{"period", selected->display}})))
            return;
    } catch (const std::exception& e) {
        logger().error(std::string("Error recalculating period: ") + e.what(), e);
        show_unexpected_error(this, e);
        return;
    }
    // This is outside the try because distribute_costs catches and reports its own failures.
    distribute_costs();
}

// ---------------------------------------------------------------- KPIs

std::vector<KpiIndicator> ReportsTab::calculate_kpis() const { return kpi_service_.calculate_kpis(); }

void ReportsTab::load_kpi_indicators() {
    kpi_model_.set_rows(calculate_kpis());
    // Names and values read whole on one line; the description takes the rest.
}

// ---------------------------------------------------------------- planner analytics

namespace {

// The data of the combo's current entry; none for the first ("all") entry.
std::optional<std::string> chosen_id(const QComboBox* combo) {
    // Index 0 is the "all" entry, which carries no data, and -1 is an empty combo; both mean no
    // filter.
    if (combo->currentIndex() <= 0) return std::nullopt;
    return ss(combo->currentData().toString());
}

// Signals are blocked while the combo is rebuilt, and the choice resets to "all". A refill
// therefore drops the user's previous choice without loading a report.
void fill_filter(QComboBox* combo, const char* all_text, const std::vector<FilterOption>& options) {
    QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(QString::fromUtf8(all_text));
    for (const FilterOption& o : options) combo->addItem(qs(o.text), qs(o.id));
    combo->setCurrentIndex(0);
}

}  // namespace

// Signal handlers run planner loads through this, so a database failure is logged and shown
// instead of escaping the slot.
void ReportsTab::guarded_planner_load(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading planner analytics: ") + e.what(), e);
        show_database_error(this, e);
    }
}

void ReportsTab::load_planner_filters() {
    fill_filter(plant_filter_, "Svi", analytics_service_.plants());
    // The plant combo was just reset to "all", so chosen_id gives none and the lines of every
    // plant are listed.
    load_line_filter(chosen_id(plant_filter_));
    fill_filter(product_filter_, "Svi", analytics_service_.products());
}

void ReportsTab::load_line_filter(const std::optional<std::string>& plant_id) {
    fill_filter(line_filter_, "Sve", analytics_service_.lines(plant_id));
}

// A new plant refills the line list for that plant, reset to "all", and then reloads the report
// once. The line combo's refill is blocked, so it does not trigger a second load.
void ReportsTab::on_plant_filter_changed() {
    guarded_planner_load([this] {
        load_line_filter(chosen_id(plant_filter_));
        load_planner_report();
    });
}

std::vector<PlannerReportRow> ReportsTab::get_planner_report_rows() const {
    PlannerFilter filter;
    filter.plant_id = chosen_id(plant_filter_);
    filter.line_id = chosen_id(line_filter_);
    filter.product_code = chosen_id(product_filter_);
    // Both due dates are sent as zero-padded year-month-day text.
    filter.due_from = ss(due_from_edit_->date().toString("yyyy-MM-dd"));
    filter.due_to = ss(due_to_edit_->date().toString("yyyy-MM-dd"));
    return analytics_service_.report(filter);
}

void ReportsTab::load_planner_report() {
    // Guards calls made before build_planner_group has created the table.
    if (!planner_table_) return;
    // A due date the field does not read filters nothing: the table keeps what it showed.
    if (!dates_readable(planner_group_)) return;
    planner_model_.set_rows(get_planner_report_rows());
}

// ---------------------------------------------------------------- export

namespace {

// The texts the tab's exports share: the permission box "Greška Dozvole", the failure logged
// "Permission error while exporting {what}: {e}" or "Error exporting {what}: {e}", and the
// warning "Upozorenje" over the message of an empty table.
ViewExportTexts report_export_texts(const QString& default_name, const std::string& what) {
    // Both log texts default to what; each export overrides the texts that differ.
    ViewExportTexts texts;
    texts.default_name = default_name;
    texts.log_what = what;
    texts.failure_log_what = what;
    texts.permission_title_key = "permission_error_title";
    texts.permission_title_fallback = "Greška Dozvole";
    texts.no_data_title_key = "warning";
    texts.no_data_title_fallback = "Upozorenje";
    return texts;
}

// Runs one export of the tab; a failure before the shared flow is logged and shown as the
// general export error.
template <class Export>
void run_report_export(QWidget* parent, const std::string& what, Export&& run) {
    try {
        run();
    } catch (const std::exception& e) {
        logger().error("Error exporting " + what + ": " + e.what(), e);
        show_error_message(parent, error_title(),
                           tq("export_error_general", "Greška pri export-u:\n{error_message}", {{"error_message", e.what()}}));
    }
}

}  // namespace

void ReportsTab::export_costing_to_excel() {
    run_report_export(this, "costing report", [this] {
        // The file name uses the period key with underscores turned into hyphens.
        const QString key = period_selector_->currentData().toString();
        const auto period = parse_period_key(ss(key));
        if (!period) {
            show_warning_message(this, QString::fromUtf8("Greška"), QString::fromUtf8("Izaberi period za export!"));
            return;
        }
        // The export reads the report from the service again into its own model rather than
        // copying the costing table.
        costing_export_model_.set_rows(service_.costing_report(period->year, period->month));
        ViewExportTexts texts =
            report_export_texts("costing_report_" + QString(key).replace('_', '-') + ".xlsx", "costing report");
        // Fixed texts, not translated: no key.
        texts.no_data_key = "";
        // With an empty key, these texts are used exactly as written.
        texts.no_data_fallback = "Nema podataka za export!";
        texts.no_data_title_key = "";
        texts.no_data_title_fallback = "Greška";
        texts.success_key = "reports_costing_export_success";
        texts.success_fallback = "Obračun cene koštanja je izvezen u:\n{file_path}";
        run_view_export(this, logger(), costing_export_model_, texts);
    });
}

void ReportsTab::export_kpi_to_excel() {
    run_report_export(this, "KPI", [this] {
        // The table as shown, under its captions looked up now.
        KpiTableModel shown;
        shown.set_rows(kpi_model_.rows());
        ViewExportTexts texts = report_export_texts("kpi_indicators.xlsx", "KPI");
        texts.log_what = "KPI indicators";
        texts.no_data_key = "reports_kpi_export_no_data";
        texts.no_data_fallback = "Nema podataka za export!";
        texts.success_key = "reports_kpi_export_success";
        texts.success_fallback = "KPI pokazatelji su izvezeni u:\n{file_path}";
        run_view_export(this, logger(), shown, texts);
    });
}

void ReportsTab::export_planner_report_to_excel() {
    run_report_export(this, "planner analytics", [this] {
        // The same date check as the table load. Unreadable dates end the export before any file
        // is asked for.
        if (!dates_readable(planner_group_)) return;
        PlannerExportModel selected;
        // The rows are queried again with the filters as they stand now, not taken from the table
        // as last loaded.
        selected.set_rows(get_planner_report_rows());
        ViewExportTexts texts = report_export_texts("planner_analitika.xlsx", "planner analytics");
        texts.check_empty_first = true;
        texts.no_data_key = "reports_planner_export_no_data";
        texts.no_data_fallback = "Nema podataka za export! Proveri filtere.";
        texts.success_key = "reports_planner_export_success";
        texts.success_fallback = "Analitika planera je izvezena u:\n{file_path}";
        run_view_export(this, logger(), selected, texts);
    });
}

}  // namespace torva::plant
