#pragma once
// The planner analytics of the reports tab: the table as shown (progress and reservation as
// coloured per-cent texts) and the same orders as the export writes them (code and name apart,
// the finished quantity added, numbers unrounded).
#include "plant/models/record_table_model.h"
#include "plant/services/planner_analytics_service.h"

namespace torva::plant {

// "WO #", "Pogon", "Linija", "Proizvod", "Količina", "% Završeno", "Preostalo", "Rok",
// "% Rezervisano", "Status", "Datum završetka". Completion dark green from 100 up, dark yellow
// above 0, else red; reservation dark green from 90 up, dark yellow from 50 up, else red.
class PlannerReportModel : public RecordTableModel<PlannerReportRow> {
public:
    enum Column {
        COL_WO = 0,
        COL_PLANT,
        COL_LINE,
        COL_PRODUCT,
        COL_QTY,
        COL_COMPLETION,
        COL_REMAINING,
        COL_DUE,
        COL_RESERVED,
        COL_STATUS,
        COL_END_DATE,
        COLUMN_COUNT
    };
    explicit PlannerReportModel(QObject* parent = nullptr);
};

// The export's thirteen columns.
class PlannerExportModel : public RecordTableModel<PlannerReportRow> {
public:
    explicit PlannerExportModel(QObject* parent = nullptr);
};

// The colours of the two per-cent columns are the work-order board's: completion_color and
// share_color (plant/models/work_order_models.h).

}  // namespace torva::plant
