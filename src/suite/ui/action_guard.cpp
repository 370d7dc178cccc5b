/*
 * Reports failures of the shell's actions and builds the refusal texts for its number and date
 * fields. guard_action runs a body and hands any exception to report_action_failure; one not
 * derived from std::exception is reported as "Unknown error". report_action_failure logs the error
 * and shows either the locked-database warning or the error box. numbers_readable and
 * dates_readable give numbers_read and dates_read a function that turns each refusal into its
 * message.
 */
#include "suite/ui/action_guard.h"

#include <QString>

#include <stdexcept>
#include <string>
#include <utility>

#include "common/logger.h"
#include "suite/services/database_failure.h"
#include "widgets/number_field.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

QString database_locked_text(const QString& not_done) {
    QString text = QStringLiteral("The database is locked by another copy of the program.\n\nPlease wait a moment and "
                                  "try again.");
    // A single newline puts the extra line directly under "try again.".
    if (!not_done.isEmpty()) text += QLatin1Char('\n') + not_done;
    return text;
}

void show_database_locked(QWidget* parent, const QString& not_done) {
    show_warning_message(parent, QString::fromLatin1(DATABASE_LOCKED_TITLE), database_locked_text(not_done));
}

void report_action_failure(QWidget* parent, std::string_view action, const std::exception& error) {
    // Logging or showing the box may itself throw; the catch-all keeps that out of guard_action,
    // which is noexcept.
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
        // Such an exception carries no message, so a runtime_error with "Unknown error" is
        // reported in its place.
        report_action_failure(parent, action, std::runtime_error("Unknown error"));
    }
    return false;
}

bool numbers_readable(QWidget* scope, const NumberTexts& texts) {
    return numbers_read(scope, texts.title, [&](const NumberRefusal& r) {
        switch (r.fault) {
            case NumberFault::NotANumber: return texts.not_a_number.arg(r.caption, r.text);
            case NumberFault::TooManyDecimals:
                // Zero decimals means the field takes only whole numbers, so "not whole" is shown;
                // otherwise the decimals text is shown.
                return (r.decimals == 0 ? texts.not_whole : texts.decimals).arg(r.caption, r.text);
            case NumberFault::TwoReadings: return texts.decimals.arg(r.caption, r.text);
            // Any other fault reports the range, passing the lowest value as %2 and the highest as
            // %3.
            default: return texts.range.arg(r.caption, r.minimum, r.maximum);
        }
    });
}

bool dates_readable(QWidget* scope, const DateTexts& texts) {
    return dates_read(scope, texts.title, [&](const DateRefusal& r) {
        QString text;
        switch (r.fault) {
            case DateFault::Empty: text = texts.empty; break;
            case DateFault::OutOfRange: text = texts.range; break;
            case DateFault::None:
            // None shares the not-a-date text; an empty iso picks the form that has no {iso}
            // placeholder.
            case DateFault::NotADate: text = r.iso.isEmpty() ? texts.not_a_date : texts.not_a_date_or_iso; break;
        }
        const std::pair<const char*, const QString*> values[] = {{"{field}", &r.caption}, {"{text}", &r.text},
                                                                 {"{example}", &r.example}, {"{iso}", &r.iso},
                                                                 {"{min}", &r.minimum},    {"{max}", &r.maximum}};
        // One pass from left to right, so a typed text holding "{iso}" stays as typed.
        QString out;
        // At each position the placeholders are tried in turn; a match appends its value and skips
        // past the name. Otherwise one character is copied, so "{field}: x" becomes the caption
        // followed by ": x", and an unknown "{y}" stays as written.
        for (qsizetype i = 0; i < text.size();) {
            bool replaced = false;
            for (const auto& [name, value] : values) {
                const QString placeholder = QString::fromLatin1(name);
                if (text.mid(i, placeholder.size()) == placeholder) {
                    out += *value;
                    i += placeholder.size();
                    replaced = true;
                    break;
                }
            }
            if (!replaced) out += text[i++];
        }
        return out;
    });
}

}  // namespace torva::suite
