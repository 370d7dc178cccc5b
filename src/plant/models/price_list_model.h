#pragma once
// The price list table: one row per stored price with its item, as the tab shows it (the
// stored texts; no validity is evaluated here).
#include "plant/models/record_table_model.h"
#include "plant/services/price_list_service.h"

namespace torva::plant {

class PriceListModel : public RecordTableModel<PriceListRow> {
public:
    enum Column { COL_CODE = 0, COL_NAME, COL_PRICE, COL_UNIT, COL_VALID_FROM, COL_VALID_TO, COL_ACTIVE, COLUMN_COUNT };

    explicit PriceListModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
