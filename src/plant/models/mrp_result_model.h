#pragma once
// The planner's MRP-lite table: one row per material of the last run, largest deficit first.
#include "plant/models/record_table_model.h"
#include "plant/services/production_planning.h"

namespace torva::plant {

class MrpResultModel : public RecordTableModel<MRPRequirement> {
public:
    enum Column { COL_CODE = 0, COL_NAME, COL_REQUIRED, COL_ON_HAND, COL_RESERVED, COL_AVAILABLE, COL_DEFICIT, COLUMN_COUNT };
    // Code, name, then required, on hand, reserved, available and deficit with two decimals;
    // the deficit red when above 0, dark green otherwise.
    explicit MrpResultModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
