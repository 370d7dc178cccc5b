/*
 * Shows the report scheduler in three tabs: templates, jobs and e-mail settings. It reads the
 * scheduler's copies into table models and writes back through its delete, update and save calls.
 * Construction builds the pages first, because the connections need their buttons, then fills the
 * settings and the templates; the jobs table stays empty until Refresh. stored_settings_ holds the
 * field texts as last loaded or saved, and done() compares them with the fields before any close.
 * The settings save runs on a worker thread while a local event loop keeps the window drawing, and
 * its failures are split into a password-only warning and a general error.
 */
#include "suite/ui/dialogs/report_scheduler_dialog.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/logger.h"
#include "suite/ui/access.h"
#include "suite/ui/action_guard.h"
#include "suite/ui/table_setup.h"
#include "widgets/ui_helpers.h"
#include "widgets/number_field.h"

namespace torva::suite {

namespace {

// Every error below goes to the "torva" logger before any box is shown.
Logger& logger() { return get_logger("torva"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

QString error_text(const std::exception& e) { return QString::fromStdString(e.what()); }

// A stored text setting; `fallback` when it is missing or no text.
QString text_setting(const FieldMap& settings, const char* key, const char* fallback = "") {
    // A key that is present but holds a non-text value, such as a number, gives the fallback too,
    // so a damaged file cannot put "5" into a text field.
    auto it = settings.find(key);
    if (it != settings.end() && it->is_string()) return q(it->get<std::string>());
    return QString::fromUtf8(fallback);
}

// Runs `work` on a thread of its own while the window's events go on (the window is disabled
// meanwhile, so nothing in it starts twice); answers what `work` threw, if anything. `work`
// must end by itself in bounded time.
std::exception_ptr run_while_window_draws(QWidget* window, const std::function<void()>& work) {
    // The loop, the failure slot and work are captured by reference. They stay alive because this
    // function does not return before join.
    QEventLoop loop;
    std::exception_ptr failure;
    const bool was_enabled = window->isEnabled();
    window->setEnabled(false);
    // failure is written only by the worker before it posts the quit, and read only after join, so
    // the two threads never touch it at the same time.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The quit is queued as an event for this thread's loop, so it is handled inside exec even
        // if work ends before exec has started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // The earlier state is restored rather than forced on, so a window that was already disabled
    // stays disabled.
    window->setEnabled(was_enabled);
    return failure;
}

}  // namespace

// Delegates to the full constructor with the scheduler from get_report_scheduler().
ReportSchedulerDialog::ReportSchedulerDialog(std::optional<User> current_user, QWidget* parent)
    : ReportSchedulerDialog(get_report_scheduler(), std::move(current_user), parent) {}

ReportSchedulerDialog::ReportSchedulerDialog(ReportScheduler& scheduler, std::optional<User> current_user,
                                             QWidget* parent)
    : QDialog(parent), scheduler_(scheduler), current_user_(std::move(current_user)) {
    setWindowTitle(QStringLiteral("📅 Report Scheduler"));
    setModal(true);
    resize(800, 600);

    auto* layout = new QVBoxLayout(this);
    tab_widget_ = new QTabWidget;
    tab_widget_->addTab(create_templates_page(), QStringLiteral("📋 Templates"));
    tab_widget_->addTab(create_jobs_page(), QStringLiteral("⚙️ Jobs"));
    tab_widget_->addTab(create_settings_page(), QStringLiteral("⚙️ Settings"));
    layout->addWidget(tab_widget_);

    // The row is added below the tabs, after all three pages exist.
    auto [refresh, close] = add_refresh_close_row(layout);
    refresh_button_ = refresh;
    close_button_ = close;

    connect(refresh_button_, &QPushButton::clicked, this, &ReportSchedulerDialog::refresh_data);
    // Close goes through accept and so through done(), which asks first when settings are unsaved.
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    connect(add_button_, &QPushButton::clicked, this, &ReportSchedulerDialog::add_template);
    connect(edit_button_, &QPushButton::clicked, this, &ReportSchedulerDialog::edit_template);
    connect(delete_button_, &QPushButton::clicked, this, &ReportSchedulerDialog::delete_template);
    connect(toggle_button_, &QPushButton::clicked, this, &ReportSchedulerDialog::toggle_template);
    connect(save_settings_button_, &QPushButton::clicked, this, &ReportSchedulerDialog::save_email_settings);

    // Enter on the settings page saves them; on the other pages it presses nothing.
    set_enter_button(save_settings_button_);

    // The settings are filled before the first check of settings_edited, so opening the dialog
    // does not count as an edit.
    fill_email_settings();
    load_templates();
}

QWidget* ReportSchedulerDialog::create_templates_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // The model is owned by the dialog, and the table only views it.
    templates_model_ = new TemplateTableModel(this);
    templates_table_ = new QTableView;
    set_up_table(templates_table_, templates_model_);
    layout->addWidget(templates_table_);

    add_button_ = new QPushButton(QStringLiteral("➕ Add Template"));
    edit_button_ = new QPushButton(QStringLiteral("✏️ Edit Template"));
    delete_button_ = new QPushButton(QStringLiteral("🗑️ Delete Template"));
    toggle_button_ = new QPushButton(QStringLiteral("🔄 Toggle Status"));
    add_button_row(layout, {add_button_, edit_button_, delete_button_, toggle_button_});
    return page;
}

QWidget* ReportSchedulerDialog::create_jobs_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // Hidden until load_jobs reads the scheduler's status; only that call changes its visibility.
    schedule_note_ = new QLabel(QStringLiteral(
        "ℹ️ Another copy of the program runs the report schedule of this installation; this copy "
        "schedules no report while it does. The jobs below are those of every copy."));
    schedule_note_->setWordWrap(true);
    schedule_note_->setVisible(false);
    layout->addWidget(schedule_note_);
    jobs_model_ = new JobTableModel(this);
    jobs_table_ = new QTableView;
    set_up_table(jobs_table_, jobs_model_);
    layout->addWidget(jobs_table_);
    return page;
}

QWidget* ReportSchedulerDialog::create_settings_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("📧 Email Settings"));
    auto* form = new QFormLayout(group);
    smtp_server_ = new QLineEdit;
    // The spin box cannot leave 1 to 65535, so save_email_settings never sends a port outside that
    // range.
    smtp_port_ = new WholeNumberField;
    smtp_port_->setRange(1, 65535);
    email_username_ = new QLineEdit;
    email_username_->setPlaceholderText(QStringLiteral("reports@torvanel.rs"));
    email_password_ = new QLineEdit;
    email_password_->setEchoMode(QLineEdit::Password);
    email_password_->setPlaceholderText(QStringLiteral("App password"));
    from_email_ = new QLineEdit;
    from_email_->setPlaceholderText(QStringLiteral("noreply@torvanel.rs"));
    use_tls_ = new QCheckBox(QStringLiteral("Use TLS"));
    ca_file_ = new QLineEdit;
    ca_file_->setPlaceholderText(QStringLiteral("System certificate store"));
    ca_file_->setToolTip(QStringLiteral("A PEM file of the CA certificates trusted for the SMTP server; empty: "
                                        "CURL_CA_BUNDLE or SSL_CERT_FILE, else the system's store."));
    form->addRow(QStringLiteral("SMTP Server:"), smtp_server_);
    form->addRow(QStringLiteral("SMTP Port:"), smtp_port_);
    form->addRow(QStringLiteral("Username:"), email_username_);
    form->addRow(QStringLiteral("Password:"), email_password_);
    form->addRow(QStringLiteral("From Email:"), from_email_);
    // A row with a single widget, so the check box carries its own label.
    form->addRow(use_tls_);
    form->addRow(QStringLiteral("CA File:"), ca_file_);
    layout->addWidget(group);

    save_settings_button_ = new QPushButton(QStringLiteral("💾 Save Settings"));
    layout->addWidget(save_settings_button_);
    layout->addStretch();
    return page;
}

void ReportSchedulerDialog::fill_email_settings() {
    // Start values where nothing usable is stored; the stored password is never read here.
    smtp_server_->setText(QString::fromUtf8(DEFAULT_SMTP_SERVER));
    smtp_port_->setValue(static_cast<int>(DEFAULT_SMTP_PORT));
    use_tls_->setChecked(true);
    email_password_->clear();
    try {
        const FieldMap settings = scheduler_.get_email_settings();
        smtp_server_->setText(text_setting(settings, "smtp_server", DEFAULT_SMTP_SERVER));
        // Only an integer in range replaces the default port. A stored 70000, or a non-integer
        // number, leaves DEFAULT_SMTP_PORT.
        if (auto it = settings.find("smtp_port"); it != settings.end() && it->is_number_integer()) {
            const long long port = it->get<long long>();
            if (port >= 1 && port <= 65535) smtp_port_->setValue(static_cast<int>(port));
        }
        email_username_->setText(text_setting(settings, "username"));
        ca_file_->setText(text_setting(settings, "ca_file"));
        from_email_->setText(text_setting(settings, "from_email"));
        if (auto it = settings.find("use_tls"); it != settings.end() && it->is_boolean())
            use_tls_->setChecked(it->get<bool>());
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading the e-mail settings: ") + e.what(), e);
    }
    // Runs on success and failure alike, so what the fields show is the baseline that done()
    // compares with.
    settings_stored();
}

QStringList ReportSchedulerDialog::settings_as_shown() const {
    // The port goes in as text and the check box as "1" or "0", so the whole snapshot is one
    // QStringList that a single != can compare.
    return {smtp_server_->text(),
            smtp_port_->text(),
            email_username_->text(),
            email_password_->text(),
            from_email_->text(),
            use_tls_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
            ca_file_->text()};
}

bool ReportSchedulerDialog::settings_edited() const { return settings_as_shown() != stored_settings_; }

// Close, Escape and the window's close all end here. On refusal the settings page is brought
// forward and the dialog stays open.
void ReportSchedulerDialog::done(int result) {
    if (settings_edited() &&
        !confirm_action(this, QStringLiteral("Unsaved Settings"),
                        QStringLiteral("The email settings have changes that were not saved.\n\nClose and "
                                       "discard them?"))) {
        // The save button sits in the settings page, so its parent widget is the tab to show.
        tab_widget_->setCurrentWidget(save_settings_button_->parentWidget());
        return;
    }
    QDialog::done(result);
}

// Both fetchers are virtual, so a subclass can supply rows without a scheduler.
std::vector<ReportTemplate> ReportSchedulerDialog::fetch_templates() const { return scheduler_.get_templates(); }

std::vector<ReportJob> ReportSchedulerDialog::fetch_jobs() const { return scheduler_.get_jobs(); }

bool ReportSchedulerDialog::load_templates() {
    try {
        // The rows are replaced only after both the fetch and the conversion succeed. A failure
        // keeps the rows already shown.
        templates_model_->set_rows(template_rows_from(fetch_templates()));
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading templates: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to load templates: ") + error_text(e));
        return false;
    }
}

bool ReportSchedulerDialog::load_jobs() {
    try {
        const std::vector<ReportJob> jobs = fetch_jobs();
        // The templates are fetched as well, and both lists are passed to job_rows_from.
        jobs_model_->set_rows(job_rows_from(jobs, fetch_templates()));
        const FieldMap status = scheduler_.get_scheduler_status();
        // A missing key reads as false, which keeps the note hidden.
        schedule_note_->setVisible(status.value("scheduled_by_another_copy", false));
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error loading jobs: ") + e.what(), e);
        show_error_message(this, QStringLiteral("Error"), QStringLiteral("Failed to load jobs: ") + error_text(e));
        return false;
    }
}

// Only the first selected row counts. An index outside the model's rows falls through to the
// warning rather than being read.
std::optional<TemplateRow> ReportSchedulerDialog::selection_for(const char* warning) {
    const QModelIndexList rows = templates_table_->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
        const int row = rows.first().row();
        if (row >= 0 && row < templates_model_->size()) return templates_model_->row_at(row);
    }
    show_warning_message(this, QStringLiteral("No Selection"), QString::fromUtf8(warning));
    return std::nullopt;
}

void ReportSchedulerDialog::add_template() {
    guard_action(this, "Add template", [this] {
        show_success_message(this, QStringLiteral("Add Template"),
                             QStringLiteral("Add Template dialog will be implemented here.\n\n"
                                            "Features:\n"
                                            "• Template name and description\n"
                                            "• Report frequency (daily, weekly, monthly)\n"
                                            "• Output format (Excel, PDF, CSV)\n"
                                            "• Email recipients\n"
                                            "• Data source selection"));
    });
}

void ReportSchedulerDialog::edit_template() {
    guard_action(this, "Edit template", [this] {
        if (!selection_for("Please select a template to edit.")) return;
        show_success_message(this, QStringLiteral("Edit Template"),
                             QStringLiteral("Edit Template dialog will be implemented here."));
    });
}

// Order: permission, then selection, then confirmation, so a user without the permission is
// refused before any selection warning or question.
void ReportSchedulerDialog::delete_template() {
    guard_action(this, "Delete template", [this] {
        if (!require_permission(this, current_user_, Permission::SCHEDULE_REPORTS)) return;
        const auto selected = selection_for("Please select a template to delete.");
        if (!selected) return;
        const QString name = q(selected->name);
        if (!confirm_action(this, QStringLiteral("Confirm Delete"),
                            QStringLiteral("Are you sure you want to delete template '%1'?").arg(name)))
            return;
        // The table is reloaded on both paths, so it drops or keeps the row to match the
        // scheduler.
        if (!scheduler_.delete_template(selected->id)) {
            // Gone since the last load: say so rather than report a deletion.
            show_error_message(this, QStringLiteral("Error"),
                               QStringLiteral("Failed to delete template: template '%1' no longer exists.").arg(name));
            load_templates();
            return;
        }
        show_success_message(this, QStringLiteral("Success"),
                             QStringLiteral("Template '%1' deleted successfully.").arg(name));
        load_templates();
    });
}

void ReportSchedulerDialog::toggle_template() {
    guard_action(this, "Toggle template", [this] {
        if (!require_permission(this, current_user_, Permission::SCHEDULE_REPORTS)) return;
        const auto selected = selection_for("Please select a template to toggle.");
        if (!selected) return;
        // Only enabled is set in the changes, so the template's other fields stay as stored.
        TemplateChanges changes;
        // The new value is the opposite of the row as last loaded.
        changes.enabled = !selected->enabled;
        if (!scheduler_.update_template(selected->id, changes)) {
            show_error_message(
                this, QStringLiteral("Error"),
                QStringLiteral("Failed to toggle template: template '%1' no longer exists.").arg(q(selected->name)));
            load_templates();
            return;
        }
        show_success_message(this, QStringLiteral("Toggle Template"),
                             QStringLiteral("Template status toggled successfully."));
        load_templates();
    });
}

void ReportSchedulerDialog::save_email_settings() {
    guard_action(this, "Save e-mail settings", [this] {
        if (!require_permission(this, current_user_, Permission::SCHEDULE_REPORTS)) return;
        // smtp_port_'s parent is the settings group, so only that group's number fields are
        // checked.
        if (!numbers_readable(smtp_port_->parentWidget())) return;
        // Only the CA file path is trimmed. The other texts are sent exactly as typed.
        FieldMap values{{"smtp_server", smtp_server_->text().toStdString()},
                        {"smtp_port", smtp_port_->value()},
                        {"username", email_username_->text().toStdString()},
                        {"from_email", from_email_->text().toStdString()},
                        {"use_tls", use_tls_->isChecked()},
                        {"ca_file", ca_file_->text().trimmed().toStdString()}};
        // An empty field keeps the stored password; only a typed one replaces it.
        const bool typed = !email_password_->text().isEmpty();
        if (typed) values["password"] = email_password_->text().toStdString();
        // The keyring may take its time (a locked one asks for its password): the save runs
        // off this thread, and its keyring calls give up after a few seconds.
        std::exception_ptr failure = run_while_window_draws(this, [this, &values] { scheduler_.save_email_settings(values); });
        if (failure) {
            // Rethrowing lets the catch clauses sort the failure. The specific clause comes first,
            // so it is tried before the general one.
            try {
                std::rethrow_exception(failure);
            } catch (const PasswordNotStoredError& e) {
                // The file holds the other settings: the box says exactly what became of the
                // password. The typed one stays in its field for another try.
                logger().error(std::string("Error saving the e-mail settings: ") + e.what(), e);
                // The snapshot is taken with the typed password still in its field, so closing now
                // does not ask about unsaved edits.
                settings_stored();
                show_password_not_stored(e, typed);
                return;
            } catch (const std::exception& e) {
                // The scheduler's errors name the file or the keyring, never the password.
                logger().error(std::string("Error saving the e-mail settings: ") + e.what(), e);
                show_error_message(this, QStringLiteral("Error"),
                                   QStringLiteral("Failed to save email settings: ") + error_text(e));
                return;
            }
        }
        // The field is cleared before the snapshot, so the baseline again has an empty password,
        // as at opening.
        email_password_->clear();
        settings_stored();
        show_success_message(this, QStringLiteral("Success"), QStringLiteral("Email settings saved successfully."));
    });
}

// Three boxes. With no password typed, the keyring was only read. A typed one is either pending or
// refused.
void ReportSchedulerDialog::show_password_not_stored(const PasswordNotStoredError& e, bool typed) {
    const QString cause = QString::fromStdString(e.cause());
    if (!typed) {
        show_warning_message(this, QStringLiteral("Email Settings Saved"),
                             QStringLiteral("The email settings were saved. The password was not changed, and the "
                                            "keyring that keeps it could not be reached:\n%1")
                                 .arg(cause));
        return;
    }
    // may_still_arrive separates a keyring that may still store the new password from one that
    // kept its old one.
    if (e.may_still_arrive()) {
        show_warning_message(this, QStringLiteral("Password Not Confirmed"),
                             QStringLiteral("The email settings were saved, except perhaps the new password:\n%1\n\n"
                                            "The keyring may still store it when it answers. Until the program ends, "
                                            "reports are sent with the new password; save the settings again once "
                                            "the keyring is unlocked to be sure it keeps it.")
                                 .arg(cause));
        return;
    }
    show_warning_message(this, QStringLiteral("Password Not Stored"),
                         QStringLiteral("The email settings were saved, except the new password:\n%1\n\n"
                                        "The keyring keeps the password it held before. Until the program ends, "
                                        "reports are sent with the new password.")
                             .arg(cause));
}

void ReportSchedulerDialog::refresh_data() {
    guard_action(this, "Refresh", [this] {
        // Both loads run even when the first fails, and each shows its own error box. The success
        // box needs both to succeed.
        const bool templates = load_templates();
        const bool jobs = load_jobs();
        if (templates && jobs)
            show_success_message(this, QStringLiteral("Refresh"), QStringLiteral("Data refreshed successfully."));
    });
}

}  // namespace torva::suite
