#pragma once
// One way for the second shell's slots to keep an error from leaving them: the action runs
// inside guard_action; a failure is logged with its trace on the logger "torva" and shown in
// the critical box "Error" with the error's message. Actions whose own failure box is named
// catch their errors themselves; this is the net below them.
//
//     connect(button, &QPushButton::clicked, this, [this] { guard_action(this, "Refresh", [&] { refresh(); }); });
#include <QString>
#include <QWidget>

#include "widgets/date_field.h"

#include <exception>
#include <functional>
#include <string_view>

namespace torva::suite {

inline constexpr const char* DATABASE_LOCKED_TITLE = "Database Locked";
// "The database is locked by another copy of the program.\n\nPlease wait a moment and try
// again.", followed on a line of its own by `not_done` (what was therefore not done) when given.
QString database_locked_text(const QString& not_done = {});
// The warning box "Database Locked" with that text.
void show_database_locked(QWidget* parent, const QString& not_done = {});

// Logs "{action} failed: {message}" with the trace and shows the box "Error" with the message;
// a database another program copy holds locked shows the "Database Locked" box instead.
void report_action_failure(QWidget* parent, std::string_view action, const std::exception& error);

// Runs `action`; true when it ended without an error. Never throws.
bool guard_action(QWidget* parent, std::string_view action, const std::function<void()>& body) noexcept;

// The texts of a number field's refusal: %1 the field's caption; in `range` %2 and %3 its lowest
// and highest value, in the others %2 its text as it stands. The second shell's fields hold
// whole numbers.
struct NumberTexts {
    QString title = QStringLiteral("Invalid Number");
    QString range = QStringLiteral("%1: enter a number from %2 to %3.");
    QString not_a_number = QStringLiteral("%1: '%2' is not a number.");
    QString not_whole = QStringLiteral("%1: '%2' is not a whole number.");
    QString decimals = QStringLiteral("%1: '%2' has more decimals than the field takes.");
};

// What an action asks before it reads its number fields: while a number field of `scope` holds
// a text it does not read whole within its range, a warning names the field and the cause, the
// field takes the focus with its text selected, and the answer is false. The warning reads
// "Invalid Number" / "SMTP Port: enter a number from 1 to 65,535." or "Progress (%): '12,5' is
// not a whole number."; a view in another language gives its own texts.
bool numbers_readable(QWidget* scope, const NumberTexts& texts = {});

// The texts of a date field's refusal, with {field} the field's caption, {text} its text as it
// stands, {example} its date in the form it shows and {iso} that date as "yyyy-MM-dd" (used
// where the field shows another form), {min} and {max} its range.
struct DateTexts {
    QString title = QStringLiteral("Invalid Date");
    QString not_a_date = QStringLiteral("{field}: '{text}' is not a date. Type it as {example}.");
    QString not_a_date_or_iso = QStringLiteral("{field}: '{text}' is not a date. Type it as {example} or {iso}.");
    QString empty = QStringLiteral("{field}: enter a date, for example {example}.");
    QString range = QStringLiteral("{field}: enter a date from {min} to {max}.");
};

// As numbers_readable, for the date fields of `scope`: "Invalid Date" / "Start Date: '2027-13-45'
// is not a date. Type it as 16 Dec 2026 or 2026-12-16."
bool dates_readable(QWidget* scope, const DateTexts& texts = {});

}  // namespace torva::suite
