#pragma once
// The two tables of the BOM tab: versions, and lines priced with their material's price of the
// day. Every cell answers the row's id under IdRole.
#include "plant/models/record_table_model.h"
#include "plant/services/bom_service.h"

namespace torva::plant {

class BomVersionsModel : public RecordTableModel<BomVersionRow> {
public:
    enum Column { COL_ID = 0, COL_PRODUCT, COL_VERSION, COL_DESCRIPTION, COL_VALID_FROM, COL_ACTIVE, COLUMN_COUNT };
    explicit BomVersionsModel(QObject* parent = nullptr);
};

class BomLinesModel : public RecordTableModel<BomLineRow> {
public:
    enum Column {
        COL_ID = 0,
        COL_PRODUCT,
        COL_MATERIAL,
        COL_QUANTITY,
        COL_UNIT,
        COL_PRICE,
        COL_COST,
        COL_VERSION,
        COLUMN_COUNT
    };
    explicit BomLinesModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
