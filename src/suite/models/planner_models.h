#pragma once
// Table models of the production planner view: the plan board (one model per status table),
// the MRP-lite requirements and the daily load of the work centers, with their colours.
#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "suite/services/production_planner_service.h"
#include "suite/services/production_planning.h"
#include "widgets/record_table_model.h"

namespace torva::suite {

// The colours of the planner's percentages and statuses.
inline QColor planner_green() { return QColor(Qt::darkGreen); }
inline QColor planner_orange() { return QColor(0xff, 0x8c, 0x00); }
inline QColor planner_red() { return QColor(Qt::red); }

// "95.0%": one decimal and "%".
QString percent_text(double pct);
// Green at 90 or more, orange at 50 or more, red below.
QColor reserved_color(double pct);

// "WO #", "Proizvod", "Qty", "Due Date", "Prioritet", "% Rezervisano", "% Potrošeno".
// IdRole: the order's id.
class PlanBoardModel : public RecordTableModel<PlanBoardOrder> {
public:
    explicit PlanBoardModel(QObject* parent = nullptr);
};

// "Materijal", "Šifra", "Potreba", "Na zalihi", "Rezervisano", "Raspoloživo", "Deficit",
// "Predlog datuma nabavke", "Lead Time"; the deficit red above 0, else green.
class PlannerMrpModel : public RecordTableModel<planning::MRPRequirement> {
public:
    explicit PlannerMrpModel(QObject* parent = nullptr);
};

// "Preopterećenje" above 100, "Visoko" above 80, else "Normalno".
QString capacity_status_text(double utilization_pct);
// Red, orange or green, as the status.
QColor capacity_color(double utilization_pct);

// "Radno mesto", "Datum", "Plan sati", "Kapacitet", "Opterećenje %", "Status"; only the
// utilization coloured.
class PlannerCapacityModel : public RecordTableModel<CapacityLoad> {
public:
    explicit PlannerCapacityModel(QObject* parent = nullptr);
};

// The entries of one of the planner's choosers: the text shown (DisplayRole, EditRole) and the
// record's id (Qt::UserRole; none for a leading entry that names no record, such as "Svi WO").
class PlannerListModel : public QAbstractListModel {
public:
    explicit PlannerListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    // Replaces every entry at once: the leading entry when one is given, then the entries.
    void set_entries(const QString& leading, std::vector<PlannerListEntry> entries);
    void set_entries(std::vector<PlannerListEntry> entries);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The leading entry's text (none without one) and the entries, in the order shown.
    const std::optional<QString>& leading() const { return leading_; }
    const std::vector<PlannerListEntry>& entries() const { return entries_; }

private:
    std::optional<QString> leading_;
    std::vector<PlannerListEntry> entries_;
};

}  // namespace torva::suite
