#pragma once
// How the tabs tell the rows an import refused.
#include <QString>

#include "plant/services/import_result.h"

class QWidget;

namespace torva::plant {

// The refused rows one a line, as the import logged them ("Red 5: ..."), the first ones only,
// then how many more there were.
QString refused_rows_text(const ImportResult& result);

// The warning of a replacing import that refused rows: it says that nothing was changed and
// lists the rows to mend.
void show_import_refused(QWidget* parent, const ImportResult& result);

}  // namespace torva::plant
