/*
 * Builds the KPI table's three text columns over KpiIndicator rows, taking each caption's
 * translation key and fallback from CAPTIONS by its column index.
 */
#include "plant/models/kpi_model.h"

namespace torva::plant {

const KpiTableModel::Caption KpiTableModel::CAPTIONS[COLUMN_COUNT] = {
    {"reports_kpi_col_indicator", "Pokazatelj"},
    {"reports_kpi_col_value", "Vrednost"},
    {"reports_kpi_col_description", "Opis"},
};

KpiTableModel::KpiTableModel(QObject* parent) : RecordTableModel(parent) {
    using R = KpiIndicator;
    // Columns are added in Column enum order, so the view column of each matches its COL_ index
    // and its CAPTIONS entry.
    add_column(CAPTIONS[COL_NAME].key, CAPTIONS[COL_NAME].fallback,
               [](const R& r) { return QString::fromStdString(r.name); });
    add_column(CAPTIONS[COL_VALUE].key, CAPTIONS[COL_VALUE].fallback,
               [](const R& r) { return QString::fromStdString(r.value); });
    add_column(CAPTIONS[COL_DESCRIPTION].key, CAPTIONS[COL_DESCRIPTION].fallback,
               [](const R& r) { return QString::fromStdString(r.description); }, {.name = true});
}

}  // namespace torva::plant
