#pragma once
// The tables of the material stock tab, the stock report and the work-order availability check.
#include <optional>
#include <string_view>

#include <QColor>

#include "plant/models/record_table_model.h"
#include "plant/services/inventory_service.h"

namespace torva::plant {

// A stock row's status against its limits, judged on the AVAILABLE quantity.
enum class StockStatus {
    None,      // min and max both 0: no status
    BelowMin,  // "Ispod minimuma", red
    AboveMax,  // "Preko maksimuma", dark yellow
    Ok,        // "OK", dark green
};
StockStatus stock_status(double available, double min_stock, double max_stock);
// The status text under the keys "{key_prefix}_status_below_min", "..._above_max" and "..._ok"
// (each tab names its texts with its own keys).
QString stock_status_text(StockStatus status, std::string_view key_prefix = "inventory");
std::optional<QColor> stock_status_color(StockStatus status);
// A stock quantity's colour by its status: red below the minimum, dark yellow above the
// maximum, else dark green.
QColor stock_level_color(StockStatus status);
// An available quantity's colour: red below 0, dark yellow at 0, dark green above (residue
// around 0 counting as 0).
QColor available_color(double available);

class MaterialStockModel : public RecordTableModel<MaterialStockRow> {
public:
    enum Column {
        COL_CODE = 0,
        COL_NAME,
        COL_OPENING,
        COL_INPUTS,
        COL_OUTPUTS,
        COL_CLOSING,
        COL_ON_HAND,
        COL_RESERVED,
        COL_AVAILABLE,
        COL_PRICE,
        COL_VALUE,
        COL_MIN,
        COL_MAX,
        COL_STATUS,
        COLUMN_COUNT
    };
    explicit MaterialStockModel(QObject* parent = nullptr);
};

class StockReportModel : public RecordTableModel<StockReportRow> {
public:
    enum Column {
        COL_TYPE = 0,
        COL_CODE,
        COL_NAME,
        COL_ON_HAND,
        COL_RESERVED,
        COL_AVAILABLE,
        COL_PRICE,
        COL_VALUE,
        COLUMN_COUNT
    };
    explicit StockReportModel(QObject* parent = nullptr);
};

class AvailabilityModel : public RecordTableModel<AvailabilityLine> {
public:
    enum Column { COL_MATERIAL = 0, COL_REQUIRED, COL_ON_HAND, COL_AVAILABLE, COL_STATUS, COLUMN_COUNT };
    explicit AvailabilityModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
