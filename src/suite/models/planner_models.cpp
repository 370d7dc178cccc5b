/*
 * Builds the planner view's table models by giving each column a display-text function and, for
 * numeric columns, an export value that keeps the raw double, so exports carry the number rather
 * than the rounded, suffixed text. The shared helpers percent_text, reserved_color,
 * capacity_status_text and capacity_color hold the thresholds that a row's text and colour both
 * follow. PlannerListModel is a flat list for the planner's choosers, optionally headed by a
 * leading entry that shifts every stored entry down one row. Each set_entries call resets the
 * whole model, so attached views re-read every row.
 */
#include "suite/models/planner_models.h"

#include "common/number_format.h"
#include "widgets/qt_text.h"

namespace torva::suite {

namespace {

// Rounds through number_text to the given decimals; every two-decimal quantity column and
// percent_text go through it, so a change here changes all of them.
QString fixed(double v, int decimals) { return number_text(v, decimals); }

}  // namespace

QString percent_text(double pct) { return fixed(pct, 1) + QLatin1Char('%'); }

// The checks run from the highest threshold down and both are inclusive: 90.0 is green, 89.9 and
// 50.0 are orange, 49.9 is red; a NaN fails both comparisons and falls to red.
QColor reserved_color(double pct) {
    if (pct >= 90.0) return planner_green();
    if (pct >= 50.0) return planner_orange();
    return planner_red();
}

// Only "% Rezervisano" is coloured; both percent columns export the raw percentage instead of the
// "%"-suffixed text.
PlanBoardModel::PlanBoardModel(QObject* parent) : RecordTableModel<PlanBoardOrder>(parent) {
    using R = PlanBoardOrder;
    add_column_caption("WO #", [](const R& r) { return qs(r.order_number); });
    add_column_caption("Proizvod", [](const R& r) { return qs(r.product_code); });
    add_column_caption("Qty", [](const R& r) { return qs(r.quantity); });
    add_column_caption("Due Date", [](const R& r) { return qs(r.due_date); });
    add_column_caption("Prioritet", [](const R& r) { return qs(r.priority); });
    // The same qty_reserved_pct drives text, export and colour, so a 95 shows green, a 60 orange
    // and a 20 red.
    add_column_caption("% Rezervisano", [](const R& r) { return percent_text(r.qty_reserved_pct); },
                       {.export_value = [](const R& r) { return QVariant(r.qty_reserved_pct); },
                        .color = [](const R& r) { return std::optional<QColor>(reserved_color(r.qty_reserved_pct)); }});
    add_column_caption("% Potrošeno", [](const R& r) { return percent_text(r.qty_consumed_pct); },
                       {.export_value = [](const R& r) { return QVariant(r.qty_consumed_pct); }});
    set_id_function([](const R& r) { return r.id; });
}

PlannerMrpModel::PlannerMrpModel(QObject* parent) : RecordTableModel<planning::MRPRequirement>(parent) {
    using R = planning::MRPRequirement;
    // Builds the options for a quantity column from a member pointer, so each column exports its
    // own unrounded double while displaying two decimals.
    auto number = [](double R::*field) {
        return ColumnOptions{.export_value = [field](const R& r) { return QVariant(r.*field); }};
    };
    add_column_caption("Materijal", [](const R& r) { return qs(r.material_name); });
    add_column_caption("Šifra", [](const R& r) { return qs(r.sifra); });
    add_column_caption("Potreba", [](const R& r) { return fixed(r.required_qty, 2); }, number(&R::required_qty));
    add_column_caption("Na zalihi", [](const R& r) { return fixed(r.on_hand, 2); }, number(&R::on_hand));
    add_column_caption("Rezervisano", [](const R& r) { return fixed(r.reserved, 2); }, number(&R::reserved));
    add_column_caption("Raspoloživo", [](const R& r) { return fixed(r.available, 2); }, number(&R::available));
    // Copied from the number options before the colour is added, so the deficit column keeps its
    // raw export as well as its colour; a deficit of 0 or below is green, anything above 0 red.
    ColumnOptions deficit = number(&R::deficit);
    deficit.color = [](const R& r) { return std::optional<QColor>(r.deficit > 0 ? planner_red() : planner_green()); };
    add_column_caption("Deficit", [](const R& r) { return fixed(r.deficit, 2); }, deficit);
    // The suggested order date is optional; a row without one shows "-".
    add_column_caption("Predlog datuma nabavke", [](const R& r) {
        return r.suggested_order_date ? qs(format_date(*r.suggested_order_date)) : QStringLiteral("-");
    });
    add_column_caption("Lead Time",
                       [](const R& r) { return qs(format_grouped(r.lead_time_days)) + QStringLiteral(" dana"); });
    // Rows are identified by material_id, so one material is one identity in the table.
    set_id_function([](const R& r) { return r.material_id; });
}

// Both thresholds are strict: exactly 100 reads "Visoko" and exactly 80 reads "Normalno", unlike
// reserved_color's inclusive bounds.
QString capacity_status_text(double utilization_pct) {
    if (utilization_pct > 100.0) return QStringLiteral("Preopterećenje");
    if (utilization_pct > 80.0) return QStringLiteral("Visoko");
    return QStringLiteral("Normalno");
}

// Must keep the same thresholds as capacity_status_text, or the colour of the load column and the
// status text beside it would disagree.
QColor capacity_color(double utilization_pct) {
    if (utilization_pct > 100.0) return planner_red();
    if (utilization_pct > 80.0) return planner_orange();
    return planner_green();
}

// No id function is set here, unlike the plan board and MRP models.
PlannerCapacityModel::PlannerCapacityModel(QObject* parent) : RecordTableModel<CapacityLoad>(parent) {
    using R = CapacityLoad;
    add_column_caption("Radno mesto", [](const R& r) { return qs(r.work_center_name); });
    add_column_caption("Datum", [](const R& r) { return qs(format_date(r.date)); });
    add_column_caption("Plan sati", [](const R& r) { return fixed(r.planned_hours, 2); },
                       {.export_value = [](const R& r) { return QVariant(r.planned_hours); }});
    add_column_caption("Kapacitet", [](const R& r) { return fixed(r.capacity_hours, 2); },
                       {.export_value = [](const R& r) { return QVariant(r.capacity_hours); }});
    add_column_caption("Opterećenje %", [](const R& r) { return percent_text(r.utilization_pct); },
                       {.export_value = [](const R& r) { return QVariant(r.utilization_pct); },
                        .color = [](const R& r) { return std::optional<QColor>(capacity_color(r.utilization_pct)); }});
    add_column_caption("Status", [](const R& r) { return capacity_status_text(r.utilization_pct); });
}

// Both fields change between beginResetModel and endResetModel, so a view never sees the new row
// count before it is told of the reset.
void PlannerListModel::set_entries(const QString& leading, std::vector<PlannerListEntry> entries) {
    beginResetModel();
    leading_ = leading;
    entries_ = std::move(entries);
    endResetModel();
}

// Drops any earlier leading entry, so the row count becomes exactly the number of entries.
void PlannerListModel::set_entries(std::vector<PlannerListEntry> entries) {
    beginResetModel();
    leading_.reset();
    entries_ = std::move(entries);
    endResetModel();
}

// A child index gets 0 rows since the list is flat; with a leading entry three entries make four
// rows.
int PlannerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size()) + (leading_ ? 1 : 0);
}

QVariant PlannerListModel::data(const QModelIndex& index, int role) const {
    // The bounds check matters because entries_ is indexed without a check below.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    int row = index.row();
    // The leading row answers only display and edit roles, so its Qt::UserRole is an invalid
    // QVariant; every later row is moved back by one, so row 2 reads entries_[1].
    if (leading_) {
        if (row == 0) return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(*leading_) : QVariant();
        --row;
    }
    const PlannerListEntry& e = entries_[static_cast<std::size_t>(row)];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return qs(e.text);
        case Qt::UserRole: return qs(e.id);
        default: return {};
    }
}

}  // namespace torva::suite
