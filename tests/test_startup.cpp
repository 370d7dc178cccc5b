// Start-up: the printed lines, the language and currency rules, the database beside the
// executable, and the exit codes. The program runs as a separate process copied into the
// test's folder, as a user would run it from any folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <regex>

#include "plant/store/database.h"
#include "common/logger.h"
#include "common/paths.h"
#include "common/i18n.h"
#include "plant/ui/main_window.h"
#include "plant/ui/recovery_window.h"
#include "plant/ui/startup.h"
#include "plant_peer.h"
#include "program_run.h"
#include "screenshots.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "small_disk.h"
#include "suite/store/data_service.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;
using tt::ScriptedDialogs;

namespace {

using tt::ProgramRun;

// Copies the program into `dir` and runs it from the test's folder until it reports success or
// a start-up error (after which it shows its box and waits for the user) or ends.
ProgramRun run_program(const std::filesystem::path& dir, const std::vector<std::pair<QString, QString>>& env,
                const std::vector<QString>& unset = {}, QStringList run_as = {}) {
    std::filesystem::copy_file(std::filesystem::path(TORVA_BIN_DIR) / "torva_clean", dir / "torva_clean",
                               std::filesystem::copy_options::overwrite_existing);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.remove("TORVA_LANG");
    e.remove("TORVA_CURRENCY");
    for (const auto& name : unset) e.remove(name);
    for (const auto& [k, v] : env) e.insert(k, v);
    const QString exe = QString::fromStdString((dir / "torva_clean").string());
    const QString folder = QString::fromStdString(tt::test_dir().string());
    if (run_as.isEmpty()) return tt::run_until_started_or_failed(exe, folder, e, "Application started successfully!");
    const QString program = run_as.takeFirst();
    return tt::run_until_started_or_failed(program, folder, e, "Application started successfully!", run_as << exe);
}

QStringList lines(const QString& s) { return s.split('\n', Qt::SkipEmptyParts); }

}  // namespace

TEST(StartUp, LanguageAndCurrencyRules) {
    struct Case {
        std::vector<std::pair<QString, QString>> env;
        std::vector<QString> unset;
        const char* settings;  // nullptr: no settings file
        const char* printed;
    };
    const Case cases[] = {
        {{{"TORVA_LANG", "EN"}, {"TORVA_CURRENCY", "eur"}}, {}, nullptr, "[i18n] Language: en, Currency: EUR"},
        {{{"TORVA_LANG", "fr"}}, {}, nullptr, "[i18n] Language: fr, Currency: RSD"},
        {{{"TORVA_LANG", ""}}, {}, R"({"language": "en"})", "[i18n] Language: , Currency: RSD"},
        {{{"TORVA_CURRENCY", "xyz"}}, {}, nullptr, "[i18n] Language: sr, Currency: XYZ"},
        {{}, {}, R"({"language": "de_de", "currency": "chf"})", "[i18n] Language: de_de, Currency: CHF"},
        {{}, {}, R"({"language": 7, "currency": null})", "[i18n] Language: sr, Currency: RSD"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto dir = tt::test_dir() / ("run" + std::to_string(n++));
        std::filesystem::create_directories(dir / "config");
        if (c.settings) std::ofstream(dir / "config" / "app_settings.json") << c.settings;
        ProgramRun r = run_program(dir, c.env, c.unset);
        QStringList out = lines(r.out);
        ASSERT_GE(out.size(), 3) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(out[0], "Starting Torvanel Production Planning (Clean Version)...");
        EXPECT_EQ(out[1], c.printed);
        EXPECT_TRUE(out.contains("Application started successfully!"));
        EXPECT_FALSE(r.finished);
    }
}

TEST(StartUp, CreatesTheDatabaseBesideTheExecutableAndLogs) {
    auto dir = tt::test_dir() / "app";
    std::filesystem::create_directories(dir);
    ProgramRun r = run_program(dir, {{"TORVA_LANG", "EN"}, {"TORVA_CURRENCY", "eur"}});
    ASSERT_TRUE(r.out.contains("Application started successfully!")) << r.out.toStdString() << r.err.toStdString();
    ASSERT_TRUE(std::filesystem::exists(dir / "torva_clean.db"));
    EXPECT_FALSE(std::filesystem::exists(tt::test_dir() / "torva_clean.db"));  // not in the working folder
    std::string schema_first;
    {
        Database db((dir / "torva_clean.db").string());
        EXPECT_EQ(db.execute_query("PRAGMA journal_mode")[0][0].as_text(), "wal");
        for (auto& row : db.execute_query("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
            schema_first += row[1].as_text() + row[2].as_text();
        EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")[0][0].as_int(), 14);
    }
    std::string log = tt::read_file(dir / "logs" / "torva.log");
    std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| INFO     \| [a-z_.]+:[A-Za-z_]+:\d+ \| .+$)");
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_TRUE(std::regex_match(first, line)) << log;

    ProgramRun again = run_program(dir, {});
    ASSERT_TRUE(again.out.contains("Application started successfully!"));
    Database db((dir / "torva_clean.db").string());
    std::string schema_second;
    for (auto& row : db.execute_query("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
        schema_second += row[1].as_text() + row[2].as_text();
    EXPECT_EQ(schema_first, schema_second);
    EXPECT_GT(tt::read_file(dir / "logs" / "torva.log").size(), log.size());  // appended
}

// A file the program cannot open: the console line and the box both name the file and the
// cause; the program waits at the box (a user started from a desktop sees no console).
TEST(StartUp, UnopenableDatabasePrintsErrorNamingTheFileAndShowsTheBox) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* cause;
        const char* error_kind;
    };
    const Case cases[] = {
        {"folder", [](const std::filesystem::path& db) { std::filesystem::create_directories(db); },
         "a folder stands in its place", "OperationalError"},
        {"random_bytes",
         [](const std::filesystem::path& db) {
             std::string bytes(8192, '\0');
             for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
             std::ofstream(db, std::ios::binary) << bytes;
         },
         "it is no database of this program, or it is damaged (file is not a database)", "DatabaseError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = tt::test_dir() / c.name;
        std::filesystem::create_directories(dir);
        const auto db = dir / "torva_clean.db";
        c.make(db);
        ProgramRun r = run_program(dir, {});
        EXPECT_FALSE(r.finished) << "the program must wait at its box";
        QStringList out = lines(r.out);
        ASSERT_GE(out.size(), 3) << r.out.toStdString();  // then the failure's log record
        EXPECT_TRUE(out[2].startsWith("Error: ")) << out[2].toStdString();
        EXPECT_TRUE(out[2].contains(QString::fromStdString(db.string()))) << out[2].toStdString();
        EXPECT_TRUE(out[2].contains(c.cause)) << out[2].toStdString();
        EXPECT_FALSE(r.out.contains("Application started successfully!"));
        EXPECT_TRUE(r.err.contains(c.error_kind)) << r.err.toStdString();
    }
}

// In the process itself: the box names the file and the cause, and the start answers 1.
TEST(StartUp, ADamagedFileEndsTheStartWithItsBoxAndExitCodeOne) {
    const auto db = tt::test_dir() / "torva_clean.db";
    std::ofstream(db, std::ios::binary) << std::string(4096, 'x');
    ScriptedDialogs dialogs;
    ::testing::internal::CaptureStdout();
    const int code = run_main_window(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_NE(printed.find("Error: The database file " + db.string()), std::string::npos) << printed;
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Program ne može da se pokrene");
    const std::string text = dialogs.last().text.toStdString();
    EXPECT_EQ(text.rfind("Program ne može da se pokrene.\n\nBaza podataka:\n" + db.string() + "\n\nGreška:\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("file is not a database"), std::string::npos) << text;
}

// The box names the cause in the user's language, before the failure's own text: a folder in
// the file's place, a file that is no database, and a full disk (a small disk of its own,
// filled up), both for a new file and for an existing one whose log and index cannot be made.
TEST(StartUp, TheBoxNamesTheCauseOfAFailedStart) {
    enum class Disk { AsItIs, Full, ReadOnly };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        Disk disk;
        const char* cause;
    };
    const Case cases[] = {
        {"folder", [](const std::filesystem::path& db) { std::filesystem::create_directories(db); }, Disk::AsItIs,
         "Na mestu fajla baze podataka stoji folder."},
        {"not_a_database", [](const std::filesystem::path& db) { std::ofstream(db) << std::string(4096, 'x'); },
         Disk::AsItIs, "Fajl nije baza podataka ovog programa ili je oštećen."},
        {"the_second_windows_database", [](const std::filesystem::path& db) { torva::suite::DataService second(db.string()); },
         Disk::AsItIs, "Fajl nije baza podataka ovog programa ili je oštećen."},
        {"full_disk_new_file", [](const std::filesystem::path&) {}, Disk::Full, "Na disku nema slobodnog mesta."},
        {"full_disk_existing_file",
         [](const std::filesystem::path& db) {
             { Database created(db.string()); }
             reset_database();
         },
         Disk::Full, "Na disku nema slobodnog mesta."},
        {"read_only_disk_new_file", [](const std::filesystem::path&) {}, Disk::ReadOnly,
         "Disk sa bazom podataka je samo za čitanje."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = tt::test_dir() / c.name;
        std::filesystem::create_directories(dir);
        struct Unmount {
            std::filesystem::path dir;
            bool mounted = false;
            ~Unmount() {
                if (mounted) (void)std::system(("umount '" + dir.string() + "'").c_str());
            }
        } unmount{dir};
        if (c.disk != Disk::AsItIs) {
            if (geteuid() != 0 ||
                std::system(("mount -t tmpfs -o size=2m tmpfs '" + dir.string() + "' 2>/dev/null").c_str()) != 0) {
                std::cout << "[  SKIPPED ] " << c.name << ": a small disk of its own needs root and tmpfs" << std::endl;
                continue;
            }
            unmount.mounted = true;
        }
        set_app_dir(dir);
        reset_loggers();
        std::filesystem::create_directories(dir / "logs");
        std::ofstream(dir / "logs" / "torva.log").close();
        const auto db = dir / "torva_clean.db";
        c.make(db);
        if (c.disk == Disk::Full) {
            std::ofstream fill(dir / "fill", std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), block.size())) fill.flush();
        }
        if (c.disk == Disk::ReadOnly)
            ASSERT_EQ(std::system(("mount -o remount,ro '" + dir.string() + "'").c_str()), 0);
        ScriptedDialogs dialogs;
        ::testing::internal::CaptureStdout();
        const int code = run_main_window(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1) << printed;
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe() << printed;
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        const std::string text = dialogs.last().text.toStdString();
        EXPECT_EQ(text.rfind("Program ne može da se pokrene.\n\nBaza podataka:\n" + db.string() + "\n\nGreška:\n" + c.cause, 0), 0u)
            << text;
        EXPECT_NE(text.find("(The database file " + db.string() + " cannot be opened: "), std::string::npos) << text;
        reset_database();
        reset_loggers();
        set_app_dir(tt::test_dir());
    }
}

// The second window's database copied over the program's (it lies in the same folder), alone or
// with the log of commits the second window still held open: the start of the program stops
// naming the file and what is not the program's, and writes nothing into it (no table or column
// of the program is added, and the log is not folded into the file).
TEST(StartUp, AnotherProgramsDatabaseStopsTheStartAndStaysAsItWas) {
    for (const bool with_log : {false, true}) {
        SCOPED_TRACE(with_log ? "with its log" : "alone");
        const auto dir = tt::test_dir() / (with_log ? "second_with_log" : "second");
        std::filesystem::create_directories(dir);
        const auto db = dir / "torva_clean.db";
        const auto planning = dir / "torva_planning.db";
        { torva::suite::DataService second(planning.string()); }
        {
            Connection held(planning.string());
            held.execute("PRAGMA wal_autocheckpoint=0");
            held.execute("CREATE TABLE held_open (x INTEGER)");
            held.execute("INSERT INTO held_open VALUES (1)");
            held.commit();
            std::filesystem::copy_file(planning, db);
            if (with_log) std::filesystem::copy_file(planning.string() + "-wal", db.string() + "-wal");
        }
        const std::string before = tt::read_file(db);
        const std::string log_before = with_log ? tt::read_file(db.string() + "-wal") : std::string();
        if (with_log) ASSERT_GT(log_before.size(), 32u);
        ProgramRun r = run_program(dir, {});
        EXPECT_FALSE(r.finished) << "the program must wait at its box";
        EXPECT_FALSE(r.out.contains("Application started successfully!"));
        const QString error = QString::fromStdString("Error: The database file " + db.string() +
                                                     " cannot be opened: it is no database of this program, or it is "
                                                     "damaged (its table inventory lacks the columns sifra, min_stock, "
                                                     "max_stock of this program's table)");
        EXPECT_TRUE(r.out.contains(error)) << r.out.toStdString();
        EXPECT_TRUE(tt::read_file(db) == before) << "the file was written into";
        if (with_log) EXPECT_TRUE(tt::read_file(db.string() + "-wal") == log_before) << "the log was folded in";
    }
}

// A user who may not write the program's folder (here a copy run as another user through
// setpriv, which needs root): the start names that cause.
TEST(StartUp, AUserWhoMayNotWriteTheFolderIsToldSo) {
    if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    auto dir = tt::test_dir() / "closed";
    std::filesystem::create_directories(dir / "logs");
    std::ofstream(dir / "logs" / "torva.log").close();
    ::chmod(tt::test_dir().c_str(), 0755);
    ::chmod((dir / "logs").c_str(), 0777);
    ::chmod((dir / "logs" / "torva.log").c_str(), 0666);
    ProgramRun r = run_program(dir, {}, {}, {"setpriv", "--reuid=47101", "--regid=47100", "--clear-groups"});
    if (r.out.isEmpty()) GTEST_SKIP() << "setpriv cannot run the program as another user here: " << r.err.toStdString();
    EXPECT_FALSE(r.finished) << "the program must wait at its box";
    EXPECT_TRUE(r.out.contains(QString::fromStdString("Error: The database file " + (dir / "torva_clean.db").string() +
                                                      " cannot be opened: the file or its folder may not be read or "
                                                      "written by this user")))
        << r.out.toStdString();
}

// A file SQLite can only read: the window opens and a warning names the file; a writable file
// starts without a box.
TEST(StartUp, AFileThatCannotBeWrittenIsNamedInAWarningAtTheStart) {
    const auto db = tt::test_dir() / "torva_clean.db";
    { Database created(db.string()); }
    reset_database();
    {
        ScriptedDialogs dialogs;
        auto window = open_main_window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
    }
    reset_database();
    // For root permission bits do not stop writing: the file is made immutable instead.
    const bool root = geteuid() == 0;
    if (root) {
        if (std::system(("chattr +i '" + db.string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "the file system cannot make the file immutable";
    } else {
        std::filesystem::permissions(db, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    }
    struct Unprotect {
        std::filesystem::path db;
        bool root;
        ~Unprotect() {
            if (root) (void)std::system(("chattr -i '" + db.string() + "'").c_str());
            else std::filesystem::permissions(db, std::filesystem::perms::owner_all);
        }
    } unprotect{db, root};
    ScriptedDialogs dialogs;
    auto window = open_main_window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Upozorenje");
    EXPECT_EQ(dialogs.last().text.toStdString(),
              "Baza podataka je samo za čitanje:\n" + db.string() +
                  "\n\nPromene neće moći da se sačuvaju. Proveri dozvole fajla i foldera, pa ponovo pokreni program.");
    window.reset();
    reset_database();
}

// ---------------------------------------------------------------- a log left by a copy that ended

namespace {

// A file with plant P1 whose commits of plants W1..Wn a copy of the program (a real process)
// left in the log when it was killed.
void leave_a_crash_log(const std::filesystem::path& db, int commits) {
    {
        Database created(db.string());
        tt::PlantSeed(created).production_plant("P1");
    }
    reset_database();
    tt::PlantPeer writer(db);
    ASSERT_EQ(writer.first_line(), "ready");
    ASSERT_EQ(writer.ask("holds " + std::to_string(commits) + " W"), "held:" + std::to_string(commits));
    writer.kill();
    ASSERT_GT(std::filesystem::file_size(db.string() + "-wal"), 32u);
}

// The program's folder on a disk of the test's own, while it lives; then the test's folder again.
struct ProgramFolder {
    explicit ProgramFolder(const std::filesystem::path& dir) {
        set_app_dir(dir);
        reset_loggers();
    }
    ~ProgramFolder() {
        reset_database();
        reset_loggers();
        set_app_dir(tt::test_dir());
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
};

long long plant_count() { return get_database().execute_query("SELECT count(*) FROM production_plants")[0][0].as_int(); }

// The recovery window while it is shown, else none.
RecoveryWindow* shown_recovery_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "recovery_window" && w->isVisible()) return static_cast<RecoveryWindow*>(w);
    return nullptr;
}

bool main_window_exists() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(w)) return true;
    return false;
}

// Runs `look` on the GUI thread once the recovery window shows (polled by a timer while the
// start waits), or `give_up` when it has not shown within 60 s.
void when_the_recovery_window_shows(std::function<void(RecoveryWindow&)> look, std::function<void()> give_up) {
    struct Poll {
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::function<void(RecoveryWindow&)> look;
        std::function<void()> give_up;
        static void run(std::shared_ptr<Poll> p) {
            if (RecoveryWindow* w = shown_recovery_window()) {
                p->look(*w);
            } else if (std::chrono::steady_clock::now() > p->deadline) {
                ADD_FAILURE() << "the recovery window did not show";
                p->give_up();
            } else {
                QTimer::singleShot(10, [p] { run(p); });
            }
        }
    };
    auto p = std::make_shared<Poll>();
    p->look = std::move(look);
    p->give_up = std::move(give_up);
    QTimer::singleShot(0, [p] { Poll::run(p); });
}

}  // namespace

// A copy of the program ended with commits in its log. The start opens the file on a worker
// thread, so the GUI thread goes on while the log is recovered: this copy's recovery (held here
// until the test has looked) or another copy's, a real process that this start waits for. The
// recovery window says which, in the user's language, before the main window exists, and is
// gone when the main window shows every commit.
TEST(StartUp, ALongRecoveryShowsTheRecoveryWindowUntilItEnds) {
    struct Case {
        const char* name;
        bool another_copy;
        const char* language;
        QString text;
    };
    const Case cases[] = {
        {"this_copy_sr", false, "sr",
         "Oporavlja se rad sačuvan neposredno pre nego što je program poslednji put stao …\n\nKod velike baze podataka to "
         "može da potraje nekoliko minuta."},
        {"this_copy_en", false, "en",
         "Recovering the work saved just before the program last stopped …\n\nWith a large database this can take a few "
         "minutes."},
        {"another_copy_de_de", true, "de_de",
         "Eine andere Kopie des Programms stellt die Arbeit wieder her, die kurz vor dem letzten Beenden des Programms "
         "gespeichert wurde …\n\nDieses Programm wartet, bis sie fertig ist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto db = tt::test_dir() / "torva_clean.db";
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
        leave_a_crash_log(db, 5);
        set_language(c.language);

        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        auto release = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        };
        std::unique_ptr<tt::PlantPeer> recovering;
        if (c.another_copy) {
            qputenv("TORVA_PEER_HOLD_RECOVERY", "1");
            recovering = std::make_unique<tt::PlantPeer>(db);
            qunsetenv("TORVA_PEER_HOLD_RECOVERY");
            ASSERT_EQ(recovering->first_line(), "recovering");
        } else {
            set_recovery_hook([&] {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return released; });
            });
        }
        QString shown;
        bool main_window_before = true;
        when_the_recovery_window_shows([&](RecoveryWindow& w) {
            shown = w.text();
            main_window_before = main_window_exists();
            tt::screenshot(&w, QString("startup_recovery_window_") + c.name);
            EXPECT_LE(w.width(), 1400);
            EXPECT_LE(w.height(), 900);
            if (recovering) recovering->send("go");
            release();
        }, [&] {
            if (recovering) recovering->send("go");
            release();
        });
        ScriptedDialogs dialogs;
        std::unique_ptr<MainWindow> window = open_main_window(0);
        set_recovery_hook({});
        release();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(shown, c.text);
        EXPECT_FALSE(main_window_before);
        EXPECT_EQ(shown_recovery_window(), nullptr);
        EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
        EXPECT_EQ(plant_count(), 6);
        if (recovering) {
            EXPECT_EQ(recovering->answer(), "ready");
            recovering->quit();
        }
        window.reset();
        reset_database();
    }
    set_language("sr");
}

// A crash log on a disk that is then mounted read-only: the start stops with the box naming the
// cause, the log stays as it is, and the start on the disk made writable again shows every
// commit.
TEST(StartUp, ACrashLogOnADiskMadeReadOnlyStopsTheStartWithItsCause) {
    tt::SmallDisk disk(tt::test_dir() / "disk", "8m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    ProgramFolder folder(disk.dir());
    const auto db = disk.dir() / "torva_clean.db";
    leave_a_crash_log(db, 5);
    const std::string wal = tt::read_file(db.string() + "-wal");
    reset_loggers();  // no file open for writing stays on the disk
    ASSERT_TRUE(disk.remount(true)) << std::strerror(errno);
    {
        ScriptedDialogs dialogs;
        ::testing::internal::CaptureStdout();
        const int code = run_main_window(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, 1) << printed;
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        const std::string text = dialogs.last().text.toStdString();
        EXPECT_EQ(text.rfind("Program ne može da se pokrene.\n\nBaza podataka:\n" + db.string() +
                                 "\n\nGreška:\nFajl baze podataka ima nesačuvan rad u svom logu i ne može da se upiše.",
                             0),
                  0u)
            << text;
        tt::screenshot_box(dialogs.last(), "startup_log_not_writable");
    }
    reset_database();
    EXPECT_EQ(tt::read_file(db.string() + "-wal"), wal);
    ASSERT_TRUE(disk.remount(false));
    {
        ScriptedDialogs dialogs;
        auto window = open_main_window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
        EXPECT_EQ(plant_count(), 6);
    }
}

// A crash log that fits but finds no room on a full disk: the window opens, says so once with
// the disk to free, and shows every commit; no read tries the fold-in again, and the first
// write once there is room folds it in.
TEST(StartUp, ALogKeptForLackOfRoomIsShownOnceAndItsWorkShows) {
    tt::SmallDisk disk(tt::test_dir() / "disk", "8m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    ProgramFolder folder(disk.dir());
    const auto db = disk.dir() / "torva_clean.db";
    leave_a_crash_log(db, 40);
    disk.fill();
    const std::string log_file = (disk.dir() / "logs" / "torva.log").string();
    {
        ScriptedDialogs dialogs;
        auto window = open_main_window();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text.toStdString(),
                  "Na disku " + disk.dir().string() +
                      " nema mesta da se rad sačuvan neposredno pre nego što je program poslednji put stao upiše u fajl "
                      "baze podataka:\n" + db.string() + "\n\nRad je sačuvan u logu (" + db.string() +
                      "-wal) i program ga prikazuje. Oslobodi prostor na disku; rad se upisuje u fajl pri sledećoj "
                      "promeni. Ne vraćaj backup: taj rad bi se izgubio.");
        tt::screenshot_box(dialogs.last(), "startup_log_kept_no_space");
        EXPECT_EQ(plant_count(), 41);
        const std::string log = tt::read_file(log_file);
        std::size_t lines = 0;
        for (auto at = log.find("cannot be folded in"); at != std::string::npos; at = log.find("cannot be folded in", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << log;
        EXPECT_EQ(log.find("Restore a backup"), std::string::npos) << log;

        disk.free_space();
        EXPECT_EQ(plant_count(), 41);
        EXPECT_EQ(tt::read_file(log_file).find("is folded in now"), std::string::npos);
        tt::PlantSeed(get_database()).production_plant("X1");
        EXPECT_NE(tt::read_file(log_file).find("is folded in now"), std::string::npos);
        EXPECT_EQ(plant_count(), 42);
    }
}

TEST(MainWindowFrame, TitleGeometryAndClosingEndsTheLoopWithZero) {
    set_language("en");
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "Torvanel Production Planning - Clean Version");
    EXPECT_EQ(w.geometry().width(), 1400);
    EXPECT_EQ(w.geometry().height(), 900);
    ASSERT_NE(w.db, nullptr);
    EXPECT_EQ(w.db, &get_database());
    ASSERT_NE(w.tab_widget, nullptr);
    w.show();
    QTimer::singleShot(0, &w, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}
