// Start-up: the printed lines, the language and currency rules, the database beside the
// executable, and the exit codes. The program runs as a separate process copied into the
// test's folder, as a user would run it from any folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <regex>

#include "plant/store/database.h"
#include "common/i18n.h"
#include "plant/ui/main_window.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {

struct ProgramRun {
    QString out;
    QString err;
    int exit_code = -1;
    bool finished = false;
};

// Starts the copied program, waits until it reports success or ends, then stops it.
ProgramRun run_program(const std::filesystem::path& dir, const std::vector<std::pair<QString, QString>>& env,
                const std::vector<QString>& unset = {}) {
    std::filesystem::copy_file(std::filesystem::path(TORVA_BIN_DIR) / "torva_clean", dir / "torva_clean",
                               std::filesystem::copy_options::overwrite_existing);
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.remove("TORVA_LANG");
    e.remove("TORVA_CURRENCY");
    for (const auto& name : unset) e.remove(name);
    for (const auto& [k, v] : env) e.insert(k, v);
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(QString::fromStdString(tt::test_dir().string()));
    p.start(QString::fromStdString((dir / "torva_clean").string()), {});
    ProgramRun r;
    if (!p.waitForStarted(20000)) return r;
    while (p.state() == QProcess::Running && !r.out.contains("Application started successfully!")) {
        p.waitForReadyRead(200);
        r.out += QString::fromUtf8(p.readAllStandardOutput());
    }
    if (p.state() == QProcess::Running) {
        p.kill();
        p.waitForFinished(20000);
    } else {
        r.finished = true;
        r.exit_code = p.exitCode();
    }
    r.out += QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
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

TEST(StartUp, UnopenableDatabasePrintsErrorAndExitsWithOne) {
    auto dir = tt::test_dir() / "bad";
    std::filesystem::create_directories(dir / "torva_clean.db");  // a folder in the file's place
    ProgramRun r = run_program(dir, {});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 1);
    QStringList out = lines(r.out);
    ASSERT_EQ(out.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(out[2].startsWith("Error: ")) << out[2].toStdString();
    EXPECT_FALSE(r.out.contains("Application started successfully!"));
    EXPECT_TRUE(r.err.contains("OperationalError")) << r.err.toStdString();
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
