/*
 * Builds the three tables of the reports tab over PeriodCostRow and CostingRow, with captions
 * given as fixed texts. Amounts are shown as format_currency text through amount(). The costing
 * report also hands the raw doubles to the export through export_value. The costing export model
 * returns those doubles directly as its cells.
 */
#include "plant/models/reports_models.h"

#include "common/i18n.h"

namespace torva::plant {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
QString amount(double value) { return text(format_currency(value)); }

}  // namespace

PeriodCostModel::PeriodCostModel(QObject* parent) : RecordTableModel(parent) {
    using R = PeriodCostRow;
    // A period's id serves both as its IdRole and as the text of the last column.
    set_id_function([](const R& r) { return r.id; });
    add_column_caption("Period", [](const R& r) { return text(r.display()); });
    add_column_caption("Overhead", [](const R& r) { return amount(r.overhead_cost); });
    add_column_caption("Labor Cost", [](const R& r) { return amount(r.labor_cost); });
    add_column_caption("Ukupno", [](const R& r) { return amount(r.total_cost); });
    // The text is picked by is_locked alone: a locked period reads Zaključano in dark green, any
    // other Otvoreno in dark yellow.
    add_column_caption(
        "Status", [](const R& r) { return QString::fromUtf8(r.is_locked ? "Zaključano" : "Otvoreno"); },
        {.color = [](const R& r) -> std::optional<QColor> { return r.is_locked ? dark_green() : dark_yellow(); }});
    add_column_caption("Akcija", [](const R& r) { return text(r.id); });
}

CostingReportModel::CostingReportModel(QObject* parent) : RecordTableModel(parent) {
    using R = CostingRow;
    add_column_caption("WO #", [](const R& r) { return text(r.order_number); });
    add_column_caption("Proizvod", [](const R& r) { return text(r.product_text()); }, {.name = true});
    // The quantity shows as std::to_string digits and exports as a qlonglong, so the sheet keeps
    // it numeric.
    add_column_caption(QString::fromUtf8("Količina"), [](const R& r) { return QString::fromStdString(std::to_string(r.qty_produced)); },
                       {.export_value = [](const R& r) { return QVariant(static_cast<qlonglong>(r.qty_produced)); }});
    add_column_caption("Materijal", [](const R& r) { return amount(r.material_cost); },
                       {.export_value = [](const R& r) { return QVariant(r.material_cost); }});
    add_column_caption("OH", [](const R& r) { return amount(r.overhead_cost); },
                       {.export_value = [](const R& r) { return QVariant(r.overhead_cost); }});
    add_column_caption("LC", [](const R& r) { return amount(r.labor_cost); },
                       {.export_value = [](const R& r) { return QVariant(r.labor_cost); }});
    // The total's colour is the same for every row.
    add_column_caption(QString::fromUtf8("Ukupno Trošak"), [](const R& r) { return amount(r.total_cost); },
                       {.export_value = [](const R& r) { return QVariant(r.total_cost); },
                        .color = [](const R&) -> std::optional<QColor> { return dark_blue(); }});
    // unit_cost_matches picks the colour: dark green when the stored unit cost agrees with the
    // stored amounts, red otherwise. The shown text stays the stored unit cost either way.
    add_column_caption(QString::fromUtf8("Trošak/Jed."), [](const R& r) { return amount(r.unit_cost); },
                       {.export_value = [](const R& r) { return QVariant(r.unit_cost); },
                        .color = [](const R& r) -> std::optional<QColor> {
                            return r.unit_cost_matches() ? dark_green() : red();
                        }});
    add_column_caption(QString::fromUtf8("Datum Završetka"), [](const R& r) { return text(r.actual_end_date); });
}

// Code and name get separate columns here, and every amount is a plain double with no currency
// text or colour.
CostingExportModel::CostingExportModel(QObject* parent) : RecordTableModel(parent) {
    using R = CostingRow;
    add_column_caption("WO #", [](const R& r) { return text(r.order_number); });
    add_column_caption("Proizvod", [](const R& r) { return text(r.product_code); });
    add_column_caption("Naziv Proizvoda", [](const R& r) { return text(r.product_name); });
    add_column_caption(QString::fromUtf8("Količina"), [](const R& r) { return QVariant(static_cast<qlonglong>(r.qty_produced)); });
    // This caption is English, while the report's material column reads Materijal.
    add_column_caption("Material", [](const R& r) { return QVariant(r.material_cost); });
    add_column_caption("OH", [](const R& r) { return QVariant(r.overhead_cost); });
    add_column_caption("LC", [](const R& r) { return QVariant(r.labor_cost); });
    add_column_caption(QString::fromUtf8("Ukupno Trošak"), [](const R& r) { return QVariant(r.total_cost); });
    add_column_caption(QString::fromUtf8("Trošak/Jed."), [](const R& r) { return QVariant(r.unit_cost); });
    add_column_caption(QString::fromUtf8("Datum Završetka"), [](const R& r) { return text(r.actual_end_date); });
}

}  // namespace torva::plant
