#pragma once
// The tables of the reports tab: the period costs, the costing report of one month as the
// tab shows it, and the same receipts as the costing export writes them.
#include "plant/models/record_table_model.h"
#include "plant/services/reports_service.h"

namespace torva::plant {

// "Period", "Overhead", "Labor Cost", "Ukupno", "Status", "Akcija": the display form, three
// amounts, "Zaključano" (dark green) or "Otvoreno" (dark yellow), and the period's id (also
// its IdRole).
class PeriodCostModel : public RecordTableModel<PeriodCostRow> {
public:
    enum Column { COL_PERIOD = 0, COL_OVERHEAD, COL_LABOR, COL_TOTAL, COL_STATUS, COL_ID, COLUMN_COUNT };
    explicit PeriodCostModel(QObject* parent = nullptr);
};

// "WO #", "Proizvod", "Količina", "Materijal", "OH", "LC", "Ukupno Trošak", "Trošak/Jed.",
// "Datum Završetka". The total in dark blue; the unit cost dark green when it matches the
// stored amounts within 0.01, else red.
class CostingReportModel : public RecordTableModel<CostingRow> {
public:
    enum Column {
        COL_WO = 0,
        COL_PRODUCT,
        COL_QTY,
        COL_MATERIAL,
        COL_OH,
        COL_LC,
        COL_TOTAL,
        COL_UNIT_COST,
        COL_END_DATE,
        COLUMN_COUNT
    };
    explicit CostingReportModel(QObject* parent = nullptr);
};

// The costing export's ten columns: code and name apart, "Material" for the material, and
// the six amounts as plain numbers.
class CostingExportModel : public RecordTableModel<CostingRow> {
public:
    explicit CostingExportModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
