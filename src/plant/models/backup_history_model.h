#pragma once
// The backup tab's history: one row per copy, "{name} ({size} MB) - {time}", the copy's full
// path as the row's id.
#include "plant/models/record_table_model.h"
#include "plant/services/backup_service.h"

namespace torva::plant {

class BackupHistoryModel : public RecordTableModel<BackupFile> {
public:
    explicit BackupHistoryModel(QObject* parent = nullptr);
};

}  // namespace torva::plant
