#include "suite/ui/action_guard.h"

#include <QString>

#include <stdexcept>
#include <string>

#include "common/logger.h"
#include "suite/services/database_failure.h"
#include "widgets/number_field.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

QString database_locked_text(const QString& not_done) {
    QString text = QStringLiteral("The database is locked by another copy of the program.\n\nPlease wait a moment and "
                                  "try again.");
    if (!not_done.isEmpty()) text += QLatin1Char('\n') + not_done;
    return text;
}

void show_database_locked(QWidget* parent, const QString& not_done) {
    show_warning_message(parent, QString::fromLatin1(DATABASE_LOCKED_TITLE), database_locked_text(not_done));
}

void report_action_failure(QWidget* parent, std::string_view action, const std::exception& error) {
    try {
        get_logger("torva").error(std::string(action) + " failed: " + error.what(), error);
        if (is_database_locked_failure(error))
            show_database_locked(parent);
        else
            show_error_message(parent, QStringLiteral("Error"), QString::fromStdString(error.what()));
    } catch (...) {
        // Nothing more can be done for the user; the slot must not throw.
    }
}

bool guard_action(QWidget* parent, std::string_view action, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        report_action_failure(parent, action, e);
    } catch (...) {
        report_action_failure(parent, action, std::runtime_error("Unknown error"));
    }
    return false;
}

bool numbers_readable(QWidget* scope, const QString& title, const QString& text) {
    NumberField* field = first_unreadable_number(scope);
    if (!field) return true;
    QAbstractSpinBox* box = field->spin_box();
    show_warning_message(scope, title, text.arg(caption_of(box), field->minimum_text(), field->maximum_text()));
    box->setFocus();
    box->selectAll();
    return false;
}

}  // namespace torva::suite
