#pragma once
// The working program's table models are the shared RecordTableModel (widgets/record_table_model.h)
// with the standard status colours.
#include "plant/models/model_roles.h"
#include "widgets/record_table_model.h"

namespace torva::plant {

using torva::dark_blue;
using torva::dark_green;
using torva::dark_yellow;
using torva::RecordTableModel;
using torva::red;

}  // namespace torva::plant
