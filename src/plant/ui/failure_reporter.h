#pragma once
// The one way a tab or dialog reports a failed action: it logs the failure with its trace and
// shows the box of its kind, told apart in the fixed order (version conflict, integrity,
// locked database, other database error, any other error).
//
// An action names the boxes its Part gives it; the others are the shared ones:
//     report_failure(this, logger(), "Error saving price", e,
//                    {.conflict = BoxText{"optimistic_lock_conflict_title", "Podaci su izmenjeni",
//                                         "price_edit_conflict_message", "..."},
//                     .integrity = BoxText{"integrity_error_title", "Greška Integriteta",
//                                          "price_integrity_error_message", "...{error}"}});
// Every message is looked up with t() and filled with {error} (the failure's text) and the
// extra `params`.
#include <QString>

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "common/i18n.h"
#include "common/logger.h"
#include "plant/services/failure.h"

class QWidget;

namespace torva::plant {

// A box's title and message, as translation keys with their Serbian fallbacks.
struct BoxText {
    std::string title_key;
    std::string title_fallback;
    std::string message_key;
    std::string message_fallback;
};

struct FailureTexts {
    // A version conflict (warning box). Absent: the action has no conflict branch, and such a
    // failure counts as any other error.
    std::optional<BoxText> conflict;
    // A broken constraint (critical box). Absent: it counts as a database error.
    std::optional<BoxText> integrity;
    // Absent: the shared boxes below.
    std::optional<BoxText> locked;
    std::optional<BoxText> database;
    std::optional<BoxText> other;
    // Placeholders of the messages besides {error}.
    TParams params;
};

// The shared boxes.
BoxText locked_box();    // db_locked_title "Baza je zaključana" / db_locked_message
BoxText database_box();  // db_error_title "Greška Baze" / db_error_message "...{error}"
BoxText unexpected_box();  // unexpected_error_title "Nepredviđena Greška" / unexpected_error_message

// Logs `what` with the failure and its trace at error level on `log`, shows the box of its
// kind and returns the kind as the action counted it.
FailureKind report_failure(QWidget* parent, Logger& log, std::string_view what, const std::exception& e,
                           const FailureTexts& texts = {},
                           std::source_location loc = std::source_location::current());

// The log line of each failure kind an action tells apart, each followed by the failure's text
// ("Error issuing FG: " + e.what()); an empty line falls back to `other`.
struct FailureLogLines {
    std::string conflict;
    std::string integrity;
    std::string database;  // a locked database and any other database error
    std::string other;
};

// Logs the failure under the line of the kind the action counts it as (a version conflict at
// warning level, the rest at error level with the trace), shows the box of that kind and
// returns the kind.
FailureKind report_failure(QWidget* parent, Logger& log, const FailureLogLines& lines, const std::exception& e,
                           const FailureTexts& texts = {},
                           std::source_location loc = std::source_location::current());

// The same box choice without logging (the caller logged already).
FailureKind show_failure_box(QWidget* parent, const std::exception& e, const FailureTexts& texts = {});

// The shared boxes on their own: the locked or database-error box for a database failure,
// else the unexpected-error box.
void show_database_error(QWidget* parent, const std::exception& e);
// "Nepredviđena greška:\n{error}\n\nKontaktiraj administratora." with the error filled in.
QString unexpected_error_text(const std::exception& e);
void show_unexpected_error(QWidget* parent, const std::exception& e);

}  // namespace torva::plant
