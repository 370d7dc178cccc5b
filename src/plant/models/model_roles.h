#pragma once
// The working program's table models answer the shared data roles (widgets/model_roles.h).
#include "widgets/model_roles.h"

namespace torva::plant {

using torva::ExportRole;
using torva::IdRole;
using torva::ModelRole;
using torva::SearchTextRole;
using torva::SortRole;

}  // namespace torva::plant
