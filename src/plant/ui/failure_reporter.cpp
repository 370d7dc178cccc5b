/*
 * Turns a caught exception into a log entry and a message box whose texts depend on the kind of
 * failure. classify_failure names the kind, and counted_kind folds a version conflict into Other
 * and a broken constraint into Database when the action supplied no box for them. show_failure_box
 * and the log-lines overload of report_failure both use that folded kind, so the log line and the
 * box always agree. Each title and message goes through tq with the caller's params plus {error}
 * set to e.what(), and the shared locked, database and unexpected boxes serve whenever an action
 * gives none of its own.
 */
#include "plant/ui/failure_reporter.h"

#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

BoxText locked_box() {
    return {"db_locked_title", "Baza je zaključana", "db_locked_message",
            "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo."};
}

BoxText database_box() {
    return {"db_error_title", "Greška Baze", "db_error_message", "Greška pri radu sa bazom:\n{error}"};
}

BoxText unexpected_box() {
    return {"unexpected_error_title", "Nepredviđena Greška", "unexpected_error_message",
            "Nepredviđena greška:\n{error}\n\nKontaktiraj administratora."};
}

namespace {

// Copies `extra` so the caller's FailureTexts stay unchanged while {error} is appended. Title and
// message get the same params, and `warning` picks the warning box over the error box.
void show_box(QWidget* parent, bool warning, const BoxText& box, const std::exception& e, const TParams& extra) {
    TParams params = extra;
    params.emplace_back("error", e.what());
    const QString title = tq(box.title_key, box.title_fallback, params);
    const QString text = tq(box.message_key, box.message_fallback, params);
    if (warning)
        show_warning_message(parent, title, text);
    else
        show_error_message(parent, title, text);
}

// The kind as the action counts it: without a conflict box a conflict is any other error,
// without an integrity box a broken constraint is a database error.
FailureKind counted_kind(const std::exception& e, const FailureTexts& texts) {
    FailureKind kind = classify_failure(e);
    // Without this fold, the VersionConflict case below would dereference an empty optional. A
    // conflict with no box of its own goes to the unexpected-error box instead.
    if (kind == FailureKind::VersionConflict && !texts.conflict) kind = FailureKind::Other;
    if (kind == FailureKind::Integrity && !texts.integrity) kind = FailureKind::Database;
    return kind;
}

}  // namespace

FailureKind show_failure_box(QWidget* parent, const std::exception& e, const FailureTexts& texts) {
    const FailureKind kind = counted_kind(e, texts);
    switch (kind) {
        // The dereference holds only because counted_kind already turned a conflict into Other
        // whenever texts.conflict is empty; the same applies to integrity on the next line.
        case FailureKind::VersionConflict: show_box(parent, true, *texts.conflict, e, texts.params); break;
        case FailureKind::Integrity: show_box(parent, false, *texts.integrity, e, texts.params); break;
        // A box the action gives for locked, database or other replaces the shared box. Otherwise
        // the shared box is built fresh on each call.
        case FailureKind::DatabaseLocked: show_box(parent, false, texts.locked.value_or(locked_box()), e, texts.params); break;
        case FailureKind::Database: show_box(parent, false, texts.database.value_or(database_box()), e, texts.params); break;
        case FailureKind::Other: show_box(parent, false, texts.other.value_or(unexpected_box()), e, texts.params); break;
    }
    return kind;
}

FailureKind report_failure(QWidget* parent, Logger& log, std::string_view what, const std::exception& e,
                           const FailureTexts& texts, std::source_location loc) {
    // Logs under one fixed `what` whatever the kind turns out to be, always at error level with
    // the trace, unlike the overload below.
    log.error(what, e, loc);
    return show_failure_box(parent, e, texts);
}

FailureKind report_failure(QWidget* parent, Logger& log, const FailureLogLines& lines, const std::exception& e,
                           const FailureTexts& texts, std::source_location loc) {
    const FailureKind kind = counted_kind(e, texts);
    // Starts at `other`, which stays in place for Other. DatabaseLocked and Database share the
    // `database` line.
    const std::string* line = &lines.other;
    switch (kind) {
        case FailureKind::VersionConflict: line = &lines.conflict; break;
        case FailureKind::Integrity: line = &lines.integrity; break;
        case FailureKind::DatabaseLocked:
        case FailureKind::Database: line = &lines.database; break;
        case FailureKind::Other: break;
    }
    // An empty chosen line falls back to `other`. For example, an integrity failure with
    // lines.integrity empty and other "Error saving: " logs "Error saving: " followed by the
    // failure text. If `other` is empty too, only e.what() is logged.
    if (line->empty()) line = &lines.other;
    // Only a version conflict logs at warning level and without the exception, so no trace is
    // written for it.
    if (kind == FailureKind::VersionConflict)
        log.warning(*line + e.what(), loc);
    else
        log.error(*line + e.what(), e, loc);
    return show_failure_box(parent, e, texts);
}

// Gives the message text alone, without a title or a box, with only {error} filled in.
QString unexpected_error_text(const std::exception& e) {
    const BoxText box = unexpected_box();
    return tq(box.message_key, box.message_fallback, {{"error", e.what()}});
}

void show_unexpected_error(QWidget* parent, const std::exception& e) {
    show_box(parent, false, unexpected_box(), e, {});
}

// Empty texts mean no conflict or integrity box, so those failures fall to the unexpected and
// database boxes respectively.
void show_database_error(QWidget* parent, const std::exception& e) { show_failure_box(parent, e); }

}  // namespace torva::plant
