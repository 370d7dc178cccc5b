#pragma once
// The tables of the finished-goods stock tab: the stock of every finished good against its
// limits, and the receipts of one finished good with their costs and margins.
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "plant/models/record_table_model.h"
#include "plant/services/fg_inventory_service.h"
#include "plant/services/stock_service.h"

namespace torva::plant {

// Finished goods as StockService(db, StockKind::FinishedGood).items() gives them.
class FGStockModel : public RecordTableModel<StockItem> {
public:
    enum Column { COL_CODE = 0, COL_NAME, COL_ON_HAND, COL_MIN, COL_MAX, COL_STATUS, COLUMN_COUNT };
    explicit FGStockModel(QObject* parent = nullptr);
};

// The cost table's eleven captions: the translated list, or, when the translation holds no list
// of eleven texts, the fixed captions "WO #", "Količina", ..., "Datum".
QStringList fg_costing_captions(const std::optional<std::vector<std::string>>& translated);

class FGCostingModel : public RecordTableModel<FGReceiptCost> {
public:
    enum Column {
        COL_ORDER = 0,
        COL_QTY,
        COL_MATERIAL,
        COL_OVERHEAD,
        COL_LABOR,
        COL_TOTAL,
        COL_UNIT_COST,
        COL_PRICE,
        COL_GM,
        COL_GM_PCT,
        COL_DATE,
        COLUMN_COUNT
    };
    // Captioned by the translation key fg_inventory_costing_cols, looked up now.
    explicit FGCostingModel(QObject* parent = nullptr);
    FGCostingModel(const QStringList& captions, QObject* parent = nullptr);
};

// The summary line under the cost table (a fixed Serbian text): the product, its totals and,
// with a price, the price, GM and average GM% ("N/A" without receipts), or the note that it
// has no price.
QString fg_costing_summary(const FGCosting& costing);

}  // namespace torva::plant
