#pragma once
// Table models of the MRP view: fixed text tables for the sample rows it makes up itself
// (requirements before a calculation, the bill of materials, the inventory status), and the
// requirements of the MRP engine with their statuses.
#include <QColor>
#include <QString>
#include <QStringList>

#include <random>
#include <vector>

#include "suite/services/mrp_engine.h"
#include "suite/store/time_text.h"
#include "widgets/record_table_model.h"

namespace torva::suite {

// A table of texts under fixed captions; every row has one text per caption.
class SampleTextTableModel : public RecordTableModel<QStringList> {
public:
    explicit SampleTextTableModel(const QStringList& headers, QObject* parent = nullptr);
};

// The MRP view's requirement captions before a calculation and after one.
QStringList sample_requirement_headers();
QStringList mrp_result_headers();

// Fifty requirements drawn from `random` (materials, units, quantities, order dates counted
// from `today`, lead times), as rows of sample_requirement_headers(), largest shortage first
// (equal shortages in the order drawn).
std::vector<QStringList> draw_sample_requirements(std::mt19937& random, Date today);

// The fixed sample bill of materials (six rows) and inventory status (five rows).
QStringList sample_bom_headers();
std::vector<QStringList> sample_bom_rows();
QStringList sample_inventory_headers();
std::vector<QStringList> sample_inventory_rows();

// A requirement's status text: "🔴 Order Required" (a release above 0), "🟡 Review Required"
// (a net requirement above 0), else "🟢 Sufficient Stock"; its colour and weight.
QString mrp_status_text(const mrp::MRPRequirement& r);
QColor mrp_status_color(const mrp::MRPRequirement& r);
bool mrp_status_bold(const mrp::MRPRequirement& r);

// The engine's requirements under mrp_result_headers(): code, name, gross, net and projected
// on hand as whole numbers, "{n} days", the status coloured.
class MrpViewResultModel : public RecordTableModel<mrp::MRPRequirement> {
public:
    explicit MrpViewResultModel(QObject* parent = nullptr);
};

}  // namespace torva::suite
