/*
 * Starts the working program once the Qt application exists. Opening the database and building the
 * main window share one try, so a failure in either goes through report_startup_failure, with a
 * cause in the user's language that startup_failure_text derives from database_open_cause. A
 * window that was built then gets two checks: whether the database file can be written, and
 * whether its log was kept unfolded. Each check has its own guard, so a check that throws is only
 * logged and the start goes on. run_main_window chains this with the event loop and turns a
 * missing window into exit code 1.
 */
#include "plant/ui/startup.h"

#include <QApplication>

#include <exception>

#include "common/i18n.h"
#include "common/logger.h"
#include "plant/ui/main_window.h"
#include "plant/ui/recovery_window.h"
#include "widgets/qt_text.h"
#include "widgets/startup_failure.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {
// Every message of the start goes to the "main" logger.
Logger& logger() { return get_logger("main"); }

// What the box says of a start-up failure: the cause in the user's language where the system
// tells it, then the failure's own text.
std::string startup_failure_text(const std::exception& e) {
    // Stays empty for DatabaseOpenCause::Unknown, and every known cause sets it. The
    // classification looks at the exception against the default database path.
    std::string cause;
    switch (database_open_cause(e, default_database_path())) {
        case DatabaseOpenCause::Unknown: break;
        case DatabaseOpenCause::FolderInPlace:
            cause = t("startup_cause_folder_in_place",
                       "Na mestu fajla baze podataka stoji folder. Premesti ili preimenuj taj folder, pa ponovo pokreni "
                       "program.");
            break;
        case DatabaseOpenCause::DiskFull:
            cause = t("startup_cause_disk_full",
                       "Na disku nema slobodnog mesta. Oslobodi prostor na disku, pa ponovo pokreni program.");
            break;
        case DatabaseOpenCause::NoPermission:
            cause = t("startup_cause_no_permission",
                       "Nemaš dozvolu za čitanje ili upis fajla baze podataka ili njegovog foldera. Proveri dozvole, pa "
                       "ponovo pokreni program.");
            break;
        case DatabaseOpenCause::ReadOnlyDisk:
            cause = t("startup_cause_read_only_disk",
                       "Disk sa bazom podataka je samo za čitanje. Premesti bazu na disk na koji se može pisati, pa ponovo "
                       "pokreni program.");
            break;
        case DatabaseOpenCause::DiskError:
            cause = t("startup_cause_disk_error",
                       "Disk javlja grešku pri čitanju ili upisu. Proveri disk, pa ponovo pokreni program.");
            break;
        case DatabaseOpenCause::LogNotWritable:
            cause = t("startup_cause_log_not_writable",
                       "Fajl baze podataka ima nesačuvan rad u svom logu i ne može da se upiše. Omogući upis u fajl "
                       "(ili pokreni program kao korisnik koji sme da ga menja), pa ponovo pokreni program: rad iz loga "
                       "se tada upisuje u fajl.");
            break;
        case DatabaseOpenCause::JournalNotWritable:
            cause = t("startup_cause_journal_not_writable",
                       "Fajl baze podataka je ostao usred upisa koji mora da se poništi, a ne može da se upiše. Omogući "
                       "upis u fajl i njegov folder (ili pokreni program kao korisnik koji sme da ih menja), pa ponovo "
                       "pokreni program.");
            break;
        case DatabaseOpenCause::NotADatabase:
            cause = t("startup_cause_not_a_database",
                       "Fajl nije baza podataka ovog programa ili je oštećen. Zameni ga backup-om iz foldera backups, pa "
                       "ponovo pokreni program.");
            break;
    }
    // Example: cause "X" and what() "disk I/O error" give "X\n\n(disk I/O error)". With an empty
    // cause the failure text appears alone, without brackets.
    const std::string error = e.what();
    return cause.empty() ? error : cause + "\n\n(" + error + ")";
}
// A log that fits the file but could not be folded in: told once, with what keeps its work.
void warn_of_a_kept_log(QWidget* window, const KeptLog& kept) {
    // The log line comes before the box, so the path is recorded even if the user only closes the
    // warning.
    logger().warning("The database file's log is kept beside it, its work not yet written into the file: " + kept.log);
    // One parameter set serves both texts. Each text fills only the placeholders it names: disk
    // for the no-space text, error for the other.
    const TParams params = {{"path", default_database_path()}, {"log", kept.log}, {"disk", kept.disk}, {"error", kept.error}};
    // kept.no_space picks the text. With it the user is told to free space; without it, the error
    // is shown and the write is retried at the next change.
    show_warning_message(
        window, tq("warning", "Upozorenje"),
        kept.no_space
            ? tq("startup_log_kept_no_space",
                 "Na disku {disk} nema mesta da se rad sačuvan neposredno pre nego što je program poslednji put stao "
                 "upiše u fajl baze podataka:\n{path}\n\nRad je sačuvan u logu ({log}) i program ga prikazuje. Oslobodi "
                 "prostor na disku; rad se upisuje u fajl pri sledećoj promeni. Ne vraćaj backup: taj rad bi se izgubio.",
                 params)
            : tq("startup_log_kept_error",
                 "Rad sačuvan neposredno pre nego što je program poslednji put stao ne može da se upiše u fajl baze "
                 "podataka:\n{path}\n\nGreška: {error}\n\nRad je sačuvan u logu ({log}) i program ga prikazuje; upis se "
                 "ponovo pokušava pri sledećoj promeni. Ne vraćaj backup: taj rad bi se izgubio.",
                 params));
}

}  // namespace

std::unique_ptr<MainWindow> open_main_window(int recovery_window_delay_ms) {
    std::unique_ptr<MainWindow> window;
    // The database open and the window build share this try, so a failure in either produces the
    // same report and a null result.
    try {
        open_database_showing_recovery(recovery_window_delay_ms);
        window = std::make_unique<MainWindow>();
        window->show();
    } catch (const std::exception& e) {
        // A window that was built before show() threw is destroyed here, before the report box
        // opens, so no half-started window stays behind it.
        window.reset();
        // The message fills {path} with the default database path and {error} with the cause and
        // the failure text. Logging is passed in as a callback instead of being done here.
        report_startup_failure(
            e.what(), e, [&] { logger().error(std::string("Start-up failed: ") + e.what(), e); },
            tq("startup_error_title", "Program ne može da se pokrene"),
            tq("startup_database_error", "Program ne može da se pokrene.\n\nBaza podataka:\n{path}\n\nGreška:\n{error}",
               {{"path", default_database_path()}, {"error", startup_failure_text(e)}}));
        // A null result is how run_main_window knows to return 1 without entering the event loop.
        return nullptr;
    }
    // Starts true so that a check which throws is only logged below. The window then runs without
    // the read-only warning.
    bool writable = true;
    try {
        writable = database_writable(*window->db);
    } catch (const std::exception& e) {
        logger().error(std::string("Cannot tell whether the database file can be written: ") + e.what(), e);
    }
    // Shown over the already visible window, because the program keeps running and only its saves
    // will fail.
    if (!writable) {
        logger().warning("The database file cannot be written, every save will fail: " + default_database_path());
        show_warning_message(window.get(), tq("warning", "Upozorenje"),
                             tq("startup_database_read_only",
                                "Baza podataka je samo za čitanje:\n{path}\n\nPromene neće moći da se sačuvaju. "
                                "Proveri dozvole fajla i foldera, pa ponovo pokreni program.",
                                {{"path", default_database_path()}}));
    }
    // Stays empty when the check throws, so a failed check shows no kept-log warning.
    std::optional<KeptLog> kept;
    try {
        kept = database_kept_log(*window->db);
    } catch (const std::exception& e) {
        logger().error(std::string("Cannot tell whether the database file's log is kept: ") + e.what(), e);
    }
    if (kept) warn_of_a_kept_log(window.get(), *kept);
    // Reaching here means the window exists and is shown, whatever the two checks answered.
    return window;
}

// Uses the default recovery delay of open_main_window.
int run_main_window(QApplication& app) {
    std::unique_ptr<MainWindow> window = open_main_window();
    if (!window) return 1;
    print_line("Application started successfully!");
    // The return value is the event loop's exit code.
    return app.exec();
}

}  // namespace torva::plant
