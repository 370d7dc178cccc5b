/*
 * Builds the backup history list's one uncaptioned column from backup_history_text, and keys each
 * row by the copy's path.
 */
#include "plant/models/backup_history_model.h"

namespace torva::plant {

BackupHistoryModel::BackupHistoryModel(QObject* parent) : RecordTableModel<BackupFile>(parent) {
    add_column_caption(QString(), [](const BackupFile& f) { return QString::fromStdString(backup_history_text(f)); });
    set_id_function([](const BackupFile& f) { return f.path; });
}

}  // namespace torva::plant
