/*
 * Builds the backup tab: manual and timed backups, a list of recent backups, restore from that
 * list or from a chosen file, forms to add production plants and lines, and deletion of all data.
 * Backups, restores and deletion go through service_, and plants and lines through plants_. The
 * slots that reach these catch std::exception and answer with a message box or a log line. A
 * restore first classifies the source file with check_restore_source, asks twice for confirmation,
 * then turns the service's RestoreOutcome into exactly one message.
 */
#include "plant/ui/backup_tab.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>
#include <functional>

#include "common/i18n.h"
#include "common/logger.h"
#include "plant/services/failure.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/list_tab_parts.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::plant {

namespace {

Logger& logger() { return get_logger("ui.backup_tab"); }

// The most backups the history list asks service_.history for.
constexpr int kHistorySize = 10;
// Qt file-dialog filter syntax: entries are separated by ";;".
constexpr const char* kDatabaseFileFilter = "Database Files (*.db);;All Files (*)";

QString error_title() { return tq("error", "Greška"); }
QString success_title() { return tq("success", "Uspešno"); }

// tq translates by key, falls back to the given Serbian text, and fills {error} from the parameter
// map.
QString restore_unexpected_text(const std::string& error) {
    return tq("backup_restore_unexpected_error",
              "Nepredviđena greška pri restore-u:\n{error}\n\nKontaktiraj administratora.", {{"error", error}});
}

QString no_tables_text() {
    return tq("backup_restore_no_tables_error",
              "Restore nije uspešan - backup fajl nema tabele.\n\nBaza je vraćena na prethodno stanje.");
}

// The refusal of another program's database: the file, what is not this program's, and that
// the current data are as they were.
QString not_program_database_text(const std::string& file, const std::optional<ForeignDatabase>& foreign) {
    // No result, or a result with no table, means none of the schema's tables was found. Otherwise
    // the reason names the table and its missing columns joined with ", ".
    std::string reason;
    if (!foreign || foreign->table.empty()) {
        reason = t("backup_restore_foreign_no_tables", "U njemu nema nijedne tabele ovog programa.");
    } else {
        std::string columns;
        for (const auto& c : foreign->missing_columns) columns += (columns.empty() ? "" : ", ") + c;
        reason = t("backup_restore_foreign_missing_columns", "Tabeli {table} nedostaju kolone: {columns}.",
                   {{"table", foreign->table}, {"columns", columns}});
    }
    return tq("backup_restore_not_program_db",
              "Izabrani fajl nije baza podataka ovog programa:\n{backup_file}\n\n{reason}\n\nRestore nije urađen; "
              "trenutni podaci su ostali kakvi su bili.",
              {{"backup_file", file}, {"reason", reason}});
}

// What a restore refused for want of rights could not write, in the user's language; the
// failure's own text where the system named nothing.
std::string denied_text(const RestoreOutcome& outcome) {
    // Each kind of denied write gets its own sentence with the path. None breaks out of the switch
    // and falls to the failure's own text below.
    const TParams path = {{"path", outcome.denied_path}};
    switch (outcome.denied) {
        case DeniedWrite::None: break;
        case DeniedWrite::LiveFile:
            return t("backup_restore_denied_file",
                     "Fajl baze podataka je samo za čitanje ili ovaj korisnik ne sme da ga menja:\n{path}", path);
        case DeniedWrite::LiveFolder:
            return t("backup_restore_denied_folder",
                     "Ovaj korisnik ne sme da piše u folder baze podataka (u njemu SQLite vodi dnevnik izmena "
                     "baze):\n{path}",
                     path);
        case DeniedWrite::BackupsFolder:
            return t("backup_restore_denied_backups_folder",
                     "Ovaj korisnik ne sme da piše u folder za backup (u njemu se pravi sigurnosna kopija):\n{path}",
                     path);
        case DeniedWrite::ReadOnlyDisk:
            return t("backup_restore_denied_read_only_disk", "Disk sa bazom podataka je samo za čitanje:\n{path}", path);
    }
    return outcome.error;
}

QString corrupt_text(const std::string& error) {
    return tq("backup_restore_corrupt_error",
              "Restore nije uspešan - baza je oštećena:\n{error}\n\nBaza je vraćena na prethodno stanje.",
              {{"error", error}});
}

// One insert of the plants form: on a failure the log line and the error box with the
// database's text. True when the row was written.
bool insert_or_report(QWidget* parent, const std::function<void()>& insert, const std::string& log_what,
                      const char* message_key, const char* message_fallback) {
    // Any std::exception from the insert is logged and shown with its text. The false return makes
    // the caller leave the form's input in place so it can be corrected.
    try {
        insert();
        return true;
    } catch (const std::exception& e) {
        logger().error(log_what + ": " + e.what(), e);
        show_error_message(parent, error_title(), tq(message_key, message_fallback, {{"error", e.what()}}));
        return false;
    }
}

}  // namespace

// Delegates with default BackupOptions.
BackupTab::BackupTab(Database& db, QWidget* parent) : BackupTab(db, BackupOptions{}, parent) {}

BackupTab::BackupTab(Database& db, BackupOptions options, QWidget* parent)
    : QWidget(parent), service_(db, std::move(options)), plants_(db) {
    // The timer starts out stopped; toggle_auto_backup starts and stops it.
    backup_timer_ = new QTimer(this);
    connect(backup_timer_, &QTimer::timeout, this, &BackupTab::auto_backup);
    // Created before setup_ui because build_history_group attaches it to the list view.
    history_model_ = new BackupHistoryModel(this);
    setup_ui();
    // Runs after setup_ui so the model is filled only once the view exists.
    load_backup_history();
}

// ---------------------------------------------------------------- face

void BackupTab::setup_ui() {
    // Groups appear top to bottom in this order; the final stretch keeps them packed at the top.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(build_manual_group());
    layout->addWidget(build_auto_group());
    layout->addWidget(build_history_group());
    layout->addWidget(build_plants_group());
    layout->addWidget(build_delete_group());
    layout->addStretch();
}

QGroupBox* BackupTab::build_manual_group() {
    auto* group = new QGroupBox(tq("backup_group_manual", "Ručno Čuvanje"), this);
    auto* layout = new QVBoxLayout(group);
    manual_button_ = new QPushButton(tq("backup_btn_manual", "💾 Sačuvaj Backup"), group);
    manual_button_->setToolTip(tq("backup_btn_manual_tooltip", "Sačuvaj kopiju baze podataka"));
    connect(manual_button_, &QPushButton::clicked, this, &BackupTab::manual_backup);
    layout->addWidget(manual_button_);
    return group;
}

QGroupBox* BackupTab::build_auto_group() {
    auto* group = new QGroupBox(tq("backup_group_auto", "Automatsko Čuvanje"), this);
    auto* layout = new QVBoxLayout(group);
    auto* form = new QFormLayout();
    auto_checkbox_ = new QCheckBox(tq("backup_auto_checkbox", "Omogući automatsko čuvanje"), group);
    // stateChanged passes the new Qt::CheckState as an int, which toggle_auto_backup compares with
    // Qt::Checked.
    connect(auto_checkbox_, &QCheckBox::stateChanged, this, &BackupTab::toggle_auto_backup);
    form->addRow(QString(), auto_checkbox_);
    interval_spin_ = new WholeNumberField(group);
    // Minutes, from one up to a full day; the default is hourly.
    interval_spin_->setRange(1, 1440);
    interval_spin_->setValue(60);
    interval_spin_->setSuffix(tq("backup_auto_interval_suffix", " min"));
    form->addRow(tq("backup_auto_interval_label", "Interval:"), interval_spin_);
    layout->addLayout(form);
    auto_status_label_ = new QLabel(tq("backup_auto_status_inactive", "Status: Neaktivno"), group);
    layout->addWidget(auto_status_label_);
    return group;
}

QGroupBox* BackupTab::build_history_group() {
    auto* group = new QGroupBox(tq("backup_group_history", "Istorija Backup-a"), this);
    auto* layout = new QVBoxLayout(group);
    history_view_ = new QListView(group);
    history_view_->setModel(history_model_);
    history_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    history_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(history_view_);
    auto* buttons = new QHBoxLayout();
    restore_selected_button_ = new QPushButton(tq("backup_btn_restore_selected", "🔄 Restore Izabranog"), group);
    restore_selected_button_->setToolTip(
        tq("backup_btn_restore_selected_tooltip", "Vrati bazu iz izabranog backup-a"));
    restore_file_button_ = new QPushButton(tq("backup_btn_restore_file", "📁 Restore Iz Fajla"), group);
    restore_file_button_->setToolTip(tq("backup_btn_restore_file_tooltip", "Vrati bazu iz backup fajla"));
    connect(restore_selected_button_, &QPushButton::clicked, this, &BackupTab::restore_selected_backup);
    connect(restore_file_button_, &QPushButton::clicked, this, &BackupTab::restore_from_file);
    buttons->addWidget(restore_selected_button_);
    buttons->addWidget(restore_file_button_);
    layout->addLayout(buttons);
    return group;
}

QGroupBox* BackupTab::build_plants_group() {
    auto* group = new QGroupBox(tq("backup_group_plants", "Proizvodni Pogoni i Linije"), this);
    auto* layout = new QVBoxLayout(group);

    auto* plant_form = new QFormLayout();
    plant_code_edit_ = new QLineEdit(group);
    plant_name_edit_ = new QLineEdit(group);
    plant_form->addRow(tq("backup_plant_code_label", "Šifra pogona:"), plant_code_edit_);
    plant_form->addRow(tq("backup_plant_name_label", "Naziv pogona:"), plant_name_edit_);
    layout->addLayout(plant_form);
    plant_add_button_ = new QPushButton(tq("backup_plant_add_button", "➕ Dodaj Pogon"), group);
    connect(plant_add_button_, &QPushButton::clicked, this, &BackupTab::add_plant);
    layout->addWidget(plant_add_button_);

    auto* line_form = new QFormLayout();
    line_plant_combo_ = new QComboBox(group);
    keep_chooser_narrow(line_plant_combo_, TAB_CHOOSER_LENGTH);
    line_code_edit_ = new QLineEdit(group);
    line_name_edit_ = new QLineEdit(group);
    line_form->addRow(tq("backup_line_plant_label", "Pogon:"), line_plant_combo_);
    line_form->addRow(tq("backup_line_code_label", "Šifra linije:"), line_code_edit_);
    line_form->addRow(tq("backup_line_name_label", "Naziv linije:"), line_name_edit_);
    layout->addLayout(line_form);
    line_add_button_ = new QPushButton(tq("backup_line_add_button", "➕ Dodaj Liniju"), group);
    connect(line_add_button_, &QPushButton::clicked, this, &BackupTab::add_line);
    layout->addWidget(line_add_button_);

    // Fills the plant chooser as soon as it exists, so add_line has plants to pick from.
    load_plants();
    return group;
}

QGroupBox* BackupTab::build_delete_group() {
    auto* group = new QGroupBox(tq("backup_group_delete", "Brisanje Podataka"), this);
    auto* layout = new QVBoxLayout(group);
    auto* warning = new QLabel(tq("backup_delete_warning",
                                  "⚠️ OPASNO: Ova akcija će obrisati SVE podatke iz aplikacije!\n"
                                  "Preporučuje se kreiranje backup-a pre brisanja."),
                               group);
    warning->setStyleSheet("color: red; font-weight: bold;");
    warning->setWordWrap(true);
    layout->addWidget(warning);
    delete_all_button_ = new QPushButton(tq("backup_btn_delete_all", "🗑️ Obriši Sve Podatke"), group);
    delete_all_button_->setStyleSheet("background-color: #dc3545; color: white; font-weight: bold;");
    connect(delete_all_button_, &QPushButton::clicked, this, &BackupTab::delete_all_data);
    layout->addWidget(delete_all_button_);
    return group;
}

// ---------------------------------------------------------------- backups

void BackupTab::manual_backup() {
    try {
        // The returned path is shown to the user. The history is reloaded only when the backup
        // succeeded.
        const std::string path = service_.create_backup(BackupKind::Manual);
        show_success_message(this, success_title(),
                             tq("backup_manual_success", "Backup je sačuvan:\n{backup_file}", {{"backup_file", path}}));
        load_backup_history();
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating backup: ") + e.what(), e);
        show_error_message(this, error_title(),
                           tq("backup_manual_error", "Greška pri čuvanju backup-a:\n{error}", {{"error", e.what()}}));
    }
}

void BackupTab::toggle_auto_backup(int state) {
    if (state == Qt::Checked) {
        // An interval the field does not read starts nothing: the box is unticked again.
        if (!numbers_readable(interval_spin_->parentWidget())) {
            // The blocker keeps setChecked(false) from calling this slot again. The timer needs no
            // stop because it was not started for this tick.
            QSignalBlocker quiet(auto_checkbox_);
            auto_checkbox_->setChecked(false);
            return;
        }
        const int minutes = interval_spin_->value();
        // Minutes to milliseconds: 60 min gives 3 600 000 ms and the maximum of 1440 gives 86 400
        // 000, well within int. The interval is read only here, so a later change of the field
        // applies only at the next tick of the box.
        backup_timer_->start(minutes * 60 * 1000);
        auto_status_label_->setText(
            tq("backup_auto_status_active", "Status: Aktivno (svakih {minutes} min)", {{"minutes", minutes}}));
    } else {
        backup_timer_->stop();
        auto_status_label_->setText(tq("backup_auto_status_inactive", "Status: Neaktivno"));
    }
}

// Called on every timeout of the repeating timer. A failure is only logged, with no message box,
// and the timer keeps running.
void BackupTab::auto_backup() {
    try {
        service_.create_backup(BackupKind::Automatic);
        load_backup_history();
    } catch (const std::exception& e) {
        logger().error(std::string("Error in auto backup: ") + e.what(), e);
    }
}

// A failure empties the list instead of leaving rows that may be stale.
void BackupTab::load_backup_history() {
    try {
        history_model_->set_rows(service_.history(kHistorySize));
    } catch (const std::exception& e) {
        history_model_->set_rows({});
        logger().error(std::string("Error loading backup history: ") + e.what(), e);
    }
}

// ---------------------------------------------------------------- restore

void BackupTab::restore_selected_backup() {
    // The view allows a single selection, so at most one index arrives. The value under IdRole is
    // what restore_backup takes as the file path.
    const QModelIndexList selected = history_view_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        show_warning_message(this, error_title(),
                             tq("backup_restore_no_selection", "Izaberi backup iz liste za restore!"));
        return;
    }
    restore_backup(selected.front().data(IdRole).toString());
}

void BackupTab::restore_from_file() {
    const auto path = get_import_file_path(this, tq("backup_restore_file_dialog_title", "Izaberi Backup Fajl"),
                                           QString::fromLatin1(kDatabaseFileFilter),
                                           qs(service_.backups_dir().string()));
    // A cancelled dialog gives no path or an empty one; either way nothing happens.
    if (!path || path->isEmpty()) return;
    restore_backup(*path);
}

void BackupTab::restore_backup(const QString& backup_file) {
    try {
        const std::string path = ss(backup_file);
        // The source is checked before any confirmation, so a refused file never reaches the
        // confirmation dialogs.
        const RestoreCheckResult check = service_.check_restore_source(path);
        // Every status except Ok shows its message and returns without touching the database.
        switch (check.status) {
            case RestoreCheck::Ok: break;
            case RestoreCheck::Missing:
                show_error_message(this, error_title(),
                                   tq("backup_restore_file_not_exists", "Backup fajl ne postoji:\n{backup_file}",
                                      {{"backup_file", path}}));
                return;
            case RestoreCheck::SameFile:
                show_error_message(this, error_title(),
                                   tq("backup_restore_same_file_error", "Izabrani fajl je trenutna baza podataka!"));
                return;
            case RestoreCheck::NotSqlite:
                show_error_message(this, error_title(),
                                   tq("backup_restore_not_sqlite", "Backup fajl nije validan SQLite fajl:\n{error}",
                                      {{"error", check.error}}));
                return;
            case RestoreCheck::NoTables: show_error_message(this, error_title(), no_tables_text()); return;
            case RestoreCheck::Damaged: show_error_message(this, error_title(), corrupt_text(check.error)); return;
            // Logged as a warning, since the refusal is expected handling and not a failure.
            case RestoreCheck::NotProgramDatabase:
                logger().warning("Restore refused, the file is not this program's database: " + path + ": " +
                                 check.error);
                show_error_message(this, error_title(), not_program_database_text(path, check.foreign));
                return;
            // The log meant is the backup path with "-wal" appended.
            case RestoreCheck::LogUnreadable:
                show_error_message(
                    this, error_title(),
                    tq("backup_restore_log_unreadable",
                       "Backup fajl ne može da se pročita bez svog loga ({log}), a u folder u kome se nalazi ne može da "
                       "se piše (disk samo za čitanje ili nema dozvole):\n{backup_file}\n\nKopiraj fajl zajedno sa njegovim "
                       "-wal i -shm fajlom u folder u koji se može pisati, pa vrati backup odatle.",
                       {{"log", path + "-wal"}, {"backup_file", path}}));
                return;
        }

        // The confirmations show only the file name; the error messages above show the full path.
        const QString name = QFileInfo(backup_file).fileName();
        // Two confirmations in a row; declining either one returns before service_.restore runs.
        if (!confirm_action(this, tq("backup_restore_confirm_title", "Potvrda Restore-a"),
                            tq("backup_restore_confirm_message",
                               "Restore će zameniti trenutnu bazu podataka backup-om:\n\n{backup_name}\n\n"
                               "Trenutni podaci će biti ZAMENJENI!\n\nDa li ste sigurni?",
                               {{"backup_name", ss(name)}})))
            return;
        if (!confirm_action(this, tq("backup_restore_final_confirm_title", "Finalna Potvrda"),
                            tq("backup_restore_final_confirm_message",
                               "Poslednja šansa!\n\nZameniti trenutnu bazu sa:\n{backup_name}?",
                               {{"backup_name", ss(name)}})))
            return;

        // Every outcome, whether success or failure, is shown by show_restore_outcome. Only
        // exceptions reach the catch below.
        show_restore_outcome(service_.restore(path), backup_file);
    } catch (const std::exception& e) {
        logger().error(std::string("Error restoring backup: ") + e.what(), e);
        show_error_message(this, tq("unexpected_error_title", "Nepredviđena Greška"), restore_unexpected_text(e.what()));
    }
}

void BackupTab::show_restore_outcome(const RestoreOutcome& outcome, const QString& backup_file) {
    const QString backup_name = QFileInfo(backup_file).fileName();
    switch (outcome.status) {
        case RestoreStatus::Restored:
            show_success_message(this, success_title(),
                                 tq("backup_restore_success",
                                    "Backup je uspešno vraćen!\n\nBackup: {backup_name}\n\n"
                                    "Molimo restartuj aplikaciju da bi se promene primenile.",
                                    {{"backup_name", ss(backup_name)}}));
            // The list is reloaded only after a restore that went through.
            load_backup_history();
            return;
        case RestoreStatus::Locked:
            show_error_message(this, tq("db_locked_title", "Baza je zaključana"),
                               tq("backup_restore_db_locked_message",
                                  "Baza podataka je zaključana.\n\nMolimo zatvorite sve druge instance aplikacije i "
                                  "pokušajte ponovo."));
            return;
        case RestoreStatus::NoTables: show_error_message(this, error_title(), no_tables_text()); return;
        case RestoreStatus::Damaged: show_error_message(this, error_title(), corrupt_text(outcome.error)); return;
        case RestoreStatus::NotProgramDatabase:
            show_error_message(this, error_title(), not_program_database_text(ss(backup_file), outcome.foreign));
            return;
        // Both statuses share one path. The permission flag picks the box that names what could
        // not be written, using denied_text.
        case RestoreStatus::SafetyCopyFailed:
        case RestoreStatus::Failed:
            if (outcome.permission)
                show_error_message(this, tq("permission_error_title", "Greška Dozvole"),
                                   tq("backup_restore_permission_error",
                                      "Greška pri pristupu fajlu:\n{error}\n\n"
                                      "Proveri da li imaš dozvole za pisanje u folder sa bazom.",
                                      {{"error", denied_text(outcome)}}));
            else
                show_error_message(this, tq("unexpected_error_title", "Nepredviđena Greška"),
                                   restore_unexpected_text(outcome.error));
            return;
        // The message gives the safety copy's path next to the error.
        case RestoreStatus::RollbackFailed:
            show_error_message(this, error_title(),
                               tq("backup_restore_rollback_failed_error",
                                  "Restore nije uspešan i baza nije vraćena.\n\nSigurnosna kopija: {safety_file}\n\n"
                                  "{error}",
                                  {{"safety_file", outcome.safety_file}, {"error", outcome.error}}));
            return;
    }
}

// ---------------------------------------------------------------- delete all

void BackupTab::delete_all_data() {
    // Deletion needs two confirmations; declining either returns before service_ is called.
    if (!confirm_action(this, tq("backup_delete_confirm_title", "Potvrda Brisanja"),
                        tq("backup_delete_confirm_message",
                           "Da li ste SIGURNI da želite da obrišete SVE podatke?\n\n"
                           "Ova akcija se NE MOŽE poništiti!\n\nPreporučuje se kreiranje backup-a pre brisanja.")))
        return;
    if (!confirm_action(this, tq("backup_delete_final_confirm_title", "Finalna Potvrda"),
                        tq("backup_delete_final_confirm_message", "Poslednja šansa! Obrisati SVE podatke?")))
        return;
    try {
        service_.delete_all_data();
        show_success_message(this, success_title(), tq("backup_delete_success", "Svi podaci su obrisani!"));
    } catch (const std::exception& e) {
        // The classification only picks the log line. show_failure_box chooses the box from its
        // own four texts, so DatabaseLocked and Database share a log line but get different boxes.
        switch (classify_failure(e)) {
            case FailureKind::Integrity:
                logger().error(std::string("Database integrity error while deleting all data: ") + e.what(), e);
                break;
            case FailureKind::DatabaseLocked:
            case FailureKind::Database:
                logger().error(std::string("Database operation error while deleting all data: ") + e.what(), e);
                break;
            default: logger().error(std::string("Error deleting all data: ") + e.what(), e); break;
        }
        show_failure_box(
            this, e,
            {.integrity = BoxText{"backup_integrity_error_title", "Greška Integriteta", "backup_delete_integrity_error",
                                  "Greška integriteta podataka pri brisanju:\n{error}\n\nMožda postoje povezani "
                                  "podaci koji ne mogu biti obrisani.\nProveri log fajl za detalje."},
             .locked = BoxText{"db_locked_title", "Baza je zaključana", "backup_delete_db_locked_message",
                               "Baza podataka je zaključana.\n\nMolimo zatvorite sve druge instance aplikacije i "
                               "pokušajte ponovo."},
             .database = BoxText{"db_error_title", "Greška Baze", "backup_delete_db_error",
                                 "Greška pri radu sa bazom:\n{error}"},
             .other = BoxText{"unexpected_error_title", "Nepredviđena Greška", "backup_delete_unexpected_error",
                              "Nepredviđena greška pri brisanju:\n{error}\n\nKontaktiraj administratora."}});
    }
}

// ---------------------------------------------------------------- plants and lines

void BackupTab::load_plants() {
    // Cleared before each load so repeated loads do not stack up entries. A failure leaves the
    // chooser empty.
    line_plant_combo_->clear();
    try {
        for (const ProductionPlant& p : plants_.plants())
            line_plant_combo_->addItem(qs(p.code + " - " + p.name), qs(p.id));
    } catch (const std::exception& e) {
        line_plant_combo_->clear();
        logger().error(std::string("Error loading production plants: ") + e.what(), e);
    }
}

void BackupTab::add_plant() {
    // Trimming makes a field holding only spaces count as empty.
    const std::string code = ss(plant_code_edit_->text().trimmed());
    const std::string name = ss(plant_name_edit_->text().trimmed());
    if (code.empty() || name.empty()) {
        show_warning_message(this, error_title(), tq("backup_plant_missing_fields", "Unesi šifru i naziv pogona!"));
        return;
    }
    if (!insert_or_report(this, [&] { plants_.add_plant(code, name); }, "Error adding production plant",
                          "backup_plant_add_error", "Greška pri dodavanju pogona:\n{error}"))
        return;
    show_success_message(this, success_title(),
                         tq("backup_plant_added", "Pogon '{code} - {name}' je dodat.", {{"code", code}, {"name", name}}));
    plant_code_edit_->clear();
    plant_name_edit_->clear();
    // Reloaded so the new plant can be chosen for a line straight away.
    load_plants();
}

void BackupTab::add_line() {
    // currentIndex is -1 when the chooser has no plants.
    if (line_plant_combo_->currentIndex() < 0) {
        show_warning_message(this, error_title(), tq("backup_line_no_plant_selected", "Prvo dodaj i izaberi pogon!"));
        return;
    }
    const std::string plant_id = ss(line_plant_combo_->currentData().toString());
    const std::string code = ss(line_code_edit_->text().trimmed());
    const std::string name = ss(line_name_edit_->text().trimmed());
    if (code.empty() || name.empty()) {
        show_warning_message(this, error_title(), tq("backup_line_missing_fields", "Unesi šifru i naziv linije!"));
        return;
    }
    if (!insert_or_report(this, [&] { plants_.add_line(plant_id, code, name); }, "Error adding production line",
                          "backup_line_add_error", "Greška pri dodavanju linije:\n{error}"))
        return;
    show_success_message(this, success_title(),
                         tq("backup_line_added", "Linija '{code} - {name}' je dodata.", {{"code", code}, {"name", name}}));
    line_code_edit_->clear();
    // The chosen plant stays selected, so several lines can be added to it one after another.
    line_name_edit_->clear();
}

}  // namespace torva::plant
