#pragma once
// The front-end of the report scheduler: the templates (delete, switch on and off), the latest
// jobs, and the e-mail settings every scheduled report is sent with. It works on the
// process's scheduler (the one whose thread the main window runs) only through the
// scheduler's locked accessors: copies for reading, one call that replaces and saves the
// e-mail settings. The settings page opens with the stored settings; the password field
// always opens empty, and a save with it empty keeps the stored password. The save runs on a
// thread of its own while the window goes on drawing (disabled until it ends); the keyring
// calls it makes are bounded. When the settings file was written but the keyring did not take
// the password, a warning says exactly that (and whether the keyring may still take it); any
// other failure shows the error box and nothing was saved.
#include <QDialog>
#include <QStringList>

#include <optional>
#include <vector>

#include "suite/models/report_models.h"
#include "suite/services/report_scheduler.h"
#include "suite/services/user_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;

namespace torva::suite {

class ReportSchedulerDialog : public QDialog {
    Q_OBJECT
public:
    // On the process's scheduler.
    explicit ReportSchedulerDialog(std::optional<User> current_user, QWidget* parent = nullptr);
    ReportSchedulerDialog(ReportScheduler& scheduler, std::optional<User> current_user, QWidget* parent = nullptr);

    // The actions. The loads answer whether the table was filled (a failure shows its box).
    bool load_templates();
    bool load_jobs();
    void add_template();
    void edit_template();
    void delete_template();
    void toggle_template();
    void save_email_settings();
    void refresh_data();

    // For tests.
    QTabWidget* tab_widget() const { return tab_widget_; }
    QTableView* templates_table() const { return templates_table_; }
    const TemplateTableModel& templates_model() const { return *templates_model_; }
    QTableView* jobs_table() const { return jobs_table_; }
    // Shown on the jobs page, from its last load on, while another copy runs the schedule.
    QLabel* schedule_note() const { return schedule_note_; }
    const JobTableModel& jobs_model() const { return *jobs_model_; }
    QLineEdit* smtp_server() const { return smtp_server_; }
    QSpinBox* smtp_port() const { return smtp_port_; }
    QLineEdit* email_username() const { return email_username_; }
    QLineEdit* email_password() const { return email_password_; }
    QLineEdit* from_email() const { return from_email_; }
    QCheckBox* use_tls() const { return use_tls_; }
    QLineEdit* ca_file() const { return ca_file_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* delete_button() const { return delete_button_; }
    QPushButton* toggle_button() const { return toggle_button_; }
    QPushButton* save_settings_button() const { return save_settings_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* close_button() const { return close_button_; }

    // Closing (Close, Escape, the window's own close) while the e-mail settings hold an edit
    // that was not saved asks first: No keeps the dialog open with the edit.
    void done(int result) override;
    // Whether a settings field differs from what was last loaded or saved.
    bool settings_edited() const;

protected:
    // Where the tables' data comes from (copies taken under the scheduler's lock).
    virtual std::vector<ReportTemplate> fetch_templates() const;
    virtual std::vector<ReportJob> fetch_jobs() const;

private:
    QWidget* create_templates_page();
    QWidget* create_jobs_page();
    QWidget* create_settings_page();
    // Fills the settings fields from the stored settings (the password field stays empty).
    void fill_email_settings();
    // The box of a save whose settings file was written but whose password did not reach the
    // keyring: what was stored, and whether the keyring may still take it.
    void show_password_not_stored(const PasswordNotStoredError& e, bool typed);
    // The settings fields as they stand (a typed password as typed).
    QStringList settings_as_shown() const;
    // The settings fields now stand for what is stored.
    void settings_stored() { stored_settings_ = settings_as_shown(); }
    // The selected templates row, or the warning "No Selection" with the text and none.
    std::optional<TemplateRow> selection_for(const char* warning);

    ReportScheduler& scheduler_;
    std::optional<User> current_user_;
    QTabWidget* tab_widget_ = nullptr;
    QTableView* templates_table_ = nullptr;
    TemplateTableModel* templates_model_ = nullptr;
    QTableView* jobs_table_ = nullptr;
    JobTableModel* jobs_model_ = nullptr;
    QLabel* schedule_note_ = nullptr;
    QLineEdit* smtp_server_ = nullptr;
    QSpinBox* smtp_port_ = nullptr;
    QLineEdit* email_username_ = nullptr;
    QLineEdit* email_password_ = nullptr;
    QLineEdit* from_email_ = nullptr;
    QCheckBox* use_tls_ = nullptr;
    QLineEdit* ca_file_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* edit_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* toggle_button_ = nullptr;
    QPushButton* save_settings_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QStringList stored_settings_;
};

}  // namespace torva::suite
