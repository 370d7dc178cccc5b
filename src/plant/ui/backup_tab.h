#pragma once
// The backup tab: copies of the database file on demand and on a timer, the history of the
// newest copies, restore from a copy or any chosen file, the deletion of all business data,
// and the entry of production plants and lines.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>

#include "plant/models/backup_history_model.h"
#include "plant/services/backup_service.h"
#include "plant/services/production_plant_service.h"
#include "plant/store/database_fwd.h"

class QGroupBox;

namespace torva::plant {

class BackupTab : public QWidget {
    Q_OBJECT
public:
    explicit BackupTab(Database& db, QWidget* parent = nullptr);
    // With the backup service's options of the caller (file-name stamps, copy hooks).
    BackupTab(Database& db, BackupOptions options, QWidget* parent = nullptr);

    const BackupHistoryModel& history_model() const { return *history_model_; }
    QListView* history_view() const { return history_view_; }
    const QTimer& backup_timer() const { return *backup_timer_; }
    QCheckBox* auto_checkbox() const { return auto_checkbox_; }
    QSpinBox* interval_spin() const { return interval_spin_; }
    QLabel* auto_status_label() const { return auto_status_label_; }
    QPushButton* manual_button() const { return manual_button_; }
    QPushButton* restore_selected_button() const { return restore_selected_button_; }
    QPushButton* restore_file_button() const { return restore_file_button_; }
    QPushButton* delete_all_button() const { return delete_all_button_; }
    QLineEdit* plant_code_edit() const { return plant_code_edit_; }
    QLineEdit* plant_name_edit() const { return plant_name_edit_; }
    QPushButton* plant_add_button() const { return plant_add_button_; }
    QComboBox* line_plant_combo() const { return line_plant_combo_; }
    QLineEdit* line_code_edit() const { return line_code_edit_; }
    QLineEdit* line_name_edit() const { return line_name_edit_; }
    QPushButton* line_add_button() const { return line_add_button_; }

public slots:
    void manual_backup();
    // The check box's state: ticked starts the timer with the interval read now.
    void toggle_auto_backup(int state);
    // One automatic copy (the timer's timeout); a failure is only logged.
    void auto_backup();
    void load_backup_history();
    void restore_selected_backup();
    void restore_from_file();
    void restore_backup(const QString& backup_file);
    void delete_all_data();
    void load_plants();
    void add_plant();
    void add_line();

private:
    void setup_ui();
    QGroupBox* build_manual_group();
    QGroupBox* build_auto_group();
    QGroupBox* build_history_group();
    QGroupBox* build_plants_group();
    QGroupBox* build_delete_group();
    // The restore's boxes for the outcome of the replacement from `backup_file`.
    void show_restore_outcome(const RestoreOutcome& outcome, const QString& backup_file);

    BackupService service_;
    ProductionPlantService plants_;
    QTimer* backup_timer_ = nullptr;
    BackupHistoryModel* history_model_ = nullptr;

    QPushButton* manual_button_ = nullptr;
    QCheckBox* auto_checkbox_ = nullptr;
    QSpinBox* interval_spin_ = nullptr;
    QLabel* auto_status_label_ = nullptr;
    QListView* history_view_ = nullptr;
    QPushButton* restore_selected_button_ = nullptr;
    QPushButton* restore_file_button_ = nullptr;
    QLineEdit* plant_code_edit_ = nullptr;
    QLineEdit* plant_name_edit_ = nullptr;
    QPushButton* plant_add_button_ = nullptr;
    QComboBox* line_plant_combo_ = nullptr;
    QLineEdit* line_code_edit_ = nullptr;
    QLineEdit* line_name_edit_ = nullptr;
    QPushButton* line_add_button_ = nullptr;
    QPushButton* delete_all_button_ = nullptr;
};

}  // namespace torva::plant
