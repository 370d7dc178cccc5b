/*
 * Builds two column layouts over the same PlannerReportRow data, both with captions given as fixed
 * texts rather than translation keys. The on-screen report shows formatted texts and exports the
 * raw values behind them. The export layout returns raw values as its cells throughout. The report
 * takes percent_text, completion_color and share_color from the work-order models, so its colours
 * follow the same thresholds as the board.
 */
#include "plant/models/planner_analytics_models.h"

#include "common/number_format.h"
#include "plant/models/work_order_models.h"

namespace torva::plant {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
// Counts show as whole-number text, while number() keeps the same count as a qlonglong for export
// cells.
QString integer(long long n) { return QString::fromStdString(std::to_string(n)); }
QVariant number(long long n) { return QVariant(static_cast<qlonglong>(n)); }

}  // namespace

PlannerReportModel::PlannerReportModel(QObject* parent) : RecordTableModel(parent) {
    using R = PlannerReportRow;
    add_column_caption("WO #", [](const R& r) { return text(r.order_number); });
    add_column_caption("Pogon", [](const R& r) { return text(r.plant_name); }, {.name = true});
    add_column_caption("Linija", [](const R& r) { return text(r.line_name); }, {.name = true});
    // Code and name share one product cell here; the export layout splits them into two columns.
    add_column_caption("Proizvod", [](const R& r) { return text(r.product_text()); }, {.name = true});
    add_column_caption(QString::fromUtf8("Količina"), [](const R& r) { return integer(r.quantity); },
                       {.export_value = [](const R& r) { return number(r.quantity); }});
    // The shown text has one decimal while the export gets the unrounded double; completion of 100
    // or more is dark green, 40 dark yellow, 0 red.
    add_column_caption(QString::fromUtf8("% Završeno"), [](const R& r) { return percent_text(r.completion_pct()); },
                       {.export_value = [](const R& r) { return QVariant(r.completion_pct()); },
                        .color = [](const R& r) -> std::optional<QColor> { return completion_color(r.completion_pct()); }});
    add_column_caption("Preostalo", [](const R& r) { return integer(r.remaining()); },
                       {.export_value = [](const R& r) { return number(r.remaining()); }});
    add_column_caption("Rok", [](const R& r) { return text(r.due_date); });
    // Reservation follows share_color: 95 is dark green, 60 dark yellow, 49.9 red.
    add_column_caption("% Rezervisano", [](const R& r) { return percent_text(r.qty_reserved_pct); },
                       {.export_value = [](const R& r) { return QVariant(r.qty_reserved_pct); },
                        .color = [](const R& r) -> std::optional<QColor> { return share_color(r.qty_reserved_pct); }});
    add_column_caption("Status", [](const R& r) { return text(r.status); });
    add_column_caption(QString::fromUtf8("Datum završetka"), [](const R& r) { return text(r.actual_end_date); });
}

// Every numeric column is returned as a QVariant value, the finished quantity gets its own column,
// and no column carries a colour option.
PlannerExportModel::PlannerExportModel(QObject* parent) : RecordTableModel(parent) {
    using R = PlannerReportRow;
    add_column_caption("WO #", [](const R& r) { return text(r.order_number); });
    add_column_caption("Pogon", [](const R& r) { return text(r.plant_name); });
    add_column_caption("Linija", [](const R& r) { return text(r.line_name); });
    add_column_caption("Proizvod", [](const R& r) { return text(r.product_code); });
    add_column_caption("Naziv Proizvoda", [](const R& r) { return text(r.product_name); });
    add_column_caption(QString::fromUtf8("Količina"), [](const R& r) { return number(r.quantity); });
    add_column_caption("Qty Finished", [](const R& r) { return number(r.qty_finished); });
    add_column_caption(QString::fromUtf8("% Završeno"), [](const R& r) { return QVariant(r.completion_pct()); });
    add_column_caption("Preostalo", [](const R& r) { return number(r.remaining()); });
    add_column_caption("Rok", [](const R& r) { return text(r.due_date); });
    add_column_caption("% Rezervisano", [](const R& r) { return QVariant(r.qty_reserved_pct); });
    add_column_caption("Status", [](const R& r) { return text(r.status); });
    add_column_caption(QString::fromUtf8("Datum završetka"), [](const R& r) { return text(r.actual_end_date); });
}

}  // namespace torva::plant
