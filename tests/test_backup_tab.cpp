// The backup tab headless: its face, the automatic-backup timer, the history, the restore's
// questions and boxes, the deletion of all data, and the plants and lines forms.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QTabWidget>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "backup_support.h"
#include "plant_peer.h"
#include "plant/services/backup_service.h"
#include "plant/store/database.h"
#include "plant/ui/backup_tab.h"
#include "plant/ui/main_window.h"
#include "plant/ui/planner_tab.h"
#include "plant/ui/settings_tab.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "small_disk.h"
#include "suite/store/data_service.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;
namespace fs = std::filesystem;
using tt::ScriptedDialogs;
using Strings = std::vector<std::string>;

namespace {

// The exact text of the box shown when the database is locked; the restore test and the delete-all
// test both compare against it, so the two paths must show the same words.
const char* const kLockedText =
    "Baza podataka je zaključana.\n\nMolimo zatvorite sve druge instance aplikacije i pokušajte ponovo.";

using tt::log_text;

// Converts to std::string so a QString can be joined with std::string pieces and printed readably
// when an expectation fails.
std::string text(const QString& s) { return s.toStdString(); }

// rfind with a start position of 0 can only match at index 0, so this is a prefix test: "Greška:
// x".rfind("Greška", 0) is 0, while "x Greška" gives npos. It is used where a box ends in a system
// message or a timestamped path.
bool starts_with(const QString& s, const std::string& prefix) { return text(s).rfind(prefix, 0) == 0; }

// The base fixture supplies the db connection, the live file's path, the backups directory and
// helpers such as add_plants, codes and count that the tests below use unqualified.
class BackupTabTest : public tt::BackupFixture {
protected:
    // Tells whether a safety copy exists in the backups directory; a refused or cancelled restore
    // must leave none behind.
    bool has_safety_copy() { return tt::has_safety_copy(backups); }
    // Selects column 0 of the given row through the view's own selection model, the selection the
    // restore-selected button acts on; ClearAndSelect drops any earlier selection first, so
    // calling it again in a loop leaves exactly one row chosen.
    static void select_row(BackupTab& tab, int row) {
        tab.history_view()->selectionModel()->select(tab.history_model().index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect);
    }
    // Collects the plant combo's item texts in their shown order, so a test can compare the whole
    // list, order included.
    static QStringList combo_texts(BackupTab& tab) {
        QStringList out;
        for (int i = 0; i < tab.line_plant_combo()->count(); ++i) out << tab.line_plant_combo()->itemText(i);
        return out;
    }
};

// ---------------------------------------------------------------- face

TEST_F(BackupTabTest, FiveGroupsWithTheirCaptionsAndTheTabJoinsTheWindowSeventh) {
    // The tab is built headless on the fixture's database, with no window around it.
    BackupTab tab(db);
    QStringList titles;
    // Only group boxes directly under the tab are collected, in child order, so the expected list
    // checks both the five captions and their top-to-bottom sequence.
    for (auto* g : tab.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) titles << g->title();
    EXPECT_EQ(titles, QStringList({"Ručno Čuvanje", "Automatsko Čuvanje", "Istorija Backup-a",
                                   "Proizvodni Pogoni i Linije", "Brisanje Podataka"}));
    EXPECT_EQ(tab.layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    EXPECT_EQ(tab.manual_button()->text(), "💾 Sačuvaj Backup");
    EXPECT_EQ(tab.manual_button()->toolTip(), "Sačuvaj kopiju baze podataka");
    EXPECT_EQ(tab.auto_checkbox()->text(), "Omogući automatsko čuvanje");
    EXPECT_FALSE(tab.auto_checkbox()->isChecked());
    EXPECT_EQ(tab.interval_spin()->minimum(), 1);
    EXPECT_EQ(tab.interval_spin()->maximum(), 1440);
    EXPECT_EQ(tab.interval_spin()->value(), 60);
    EXPECT_EQ(tab.interval_spin()->suffix(), " minuta");  // the table's Serbian text, not the site's " min"
    EXPECT_EQ(tab.auto_status_label()->text(), "Status: Neaktivno");
    EXPECT_FALSE(tab.backup_timer().isActive());
    EXPECT_EQ(tab.restore_selected_button()->text(), "🔄 Restore Izabranog");
    EXPECT_EQ(tab.restore_selected_button()->toolTip(), "Vrati bazu iz izabranog backup-a");
    EXPECT_EQ(tab.restore_file_button()->text(), "📁 Restore Iz Fajla");
    EXPECT_EQ(tab.restore_file_button()->toolTip(), "Vrati bazu iz backup fajla");
    EXPECT_EQ(tab.plant_add_button()->text(), "➕ Dodaj Pogon");
    EXPECT_EQ(tab.line_add_button()->text(), "➕ Dodaj Liniju");
    EXPECT_EQ(tab.delete_all_button()->text(), "🗑️ Obriši Sve Podatke");
    EXPECT_EQ(tab.delete_all_button()->styleSheet(), "background-color: #dc3545; color: white; font-weight: bold;");
    // The warning label is looked for by its exact text among all descendants; warning_found
    // proves it exists, because the checks inside the loop would otherwise pass vacuously.
    bool warning_found = false;
    for (auto* label : tab.findChildren<QLabel*>())
        if (label->text() ==
            "⚠️ OPASNO: Ova akcija će obrisati SVE podatke iz aplikacije!\nPreporučuje se kreiranje backup-a pre brisanja.") {
            warning_found = true;
            EXPECT_TRUE(label->wordWrap());
            EXPECT_EQ(label->styleSheet(), "color: red; font-weight: bold;");
        }
    EXPECT_TRUE(warning_found);

    // A whole window is built to check where the backup tab sits: after the planner tab and before
    // the settings tab.
    MainWindow window;
    const int index = window.tab_widget->indexOf(window.backup_tab);
    ASSERT_GE(index, 0);
    EXPECT_EQ(window.tab_widget->tabText(index), "💾 Backup");
    EXPECT_GT(index, window.tab_widget->indexOf(window.planner_tab));
    EXPECT_LT(index, window.tab_widget->indexOf(window.settings_tab));
}

// Share of the widget's drawn pixels that are plainly red (the style shades the button's
// colour, so no exact value is looked for).
double red_share(QWidget* w) {
    // grab() renders the widget as it is drawn now, so the widget must already have a size and be
    // shown for the pixels to mean anything.
    const QImage image = w->grab().toImage();
    long long red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as red when its red channel beats green by more than 80 and blue by
            // more than 60. The button's #dc3545 (220, 53, 69) passes, since 220 > 133 and 220 >
            // 129; white or grey pixels never do.
            red += c.red() > c.green() + 80 && c.red() > c.blue() + 60;
        }
    // The count is divided by the pixel total, giving a share between 0 and 1.
    return static_cast<double>(red) / (image.width() * image.height());
}

TEST_F(BackupTabTest, TheDangerZoneIsDrawnRed) {
    BackupTab tab(db);
    // Resizing and showing gives every child a real geometry before it is grabbed.
    tab.resize(900, 1200);
    tab.show();
    // The delete button's background must be mostly red, while the manual button must have almost
    // none. The warning label only has red text on a plain background, so a far lower share is
    // asked of it.
    EXPECT_GT(red_share(tab.delete_all_button()), 0.5);
    EXPECT_LT(red_share(tab.manual_button()), 0.01);
    for (auto* label : tab.findChildren<QLabel*>())
        if (label->text().startsWith("⚠️ OPASNO")) EXPECT_GT(red_share(label), 0.005);
}

// ---------------------------------------------------------------- timer and backups

TEST_F(BackupTabTest, AnIntervalTheFieldDoesNotReadStartsNoTimer) {
    // ScriptedDialogs takes the place of the real boxes: it records each one shown and answers
    // from a queue that the test fills.
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    // Typing goes into the spin box's inner line edit, so text outside the spin's range or number
    // format can reach the field as a user would type it.
    QLineEdit* edit = tab.interval_spin()->findChild<QLineEdit*>();
    for (const auto& [typed, refusal] : {std::pair{"1500", "Interval: unesi broj od 1 do 1,440."},
                                         std::pair{"12,5", "Interval: '12,5' nije ceo broj."}}) {
        SCOPED_TRACE(typed);
        dialogs.clear_shown();
        // Selecting all first makes the typed text replace the number, while the " minuta" suffix
        // stays, as the check after the loop expects.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(typed));
        // Ticking the box with an unreadable interval must be refused: the box is unticked again,
        // no timer starts, and exactly one box explains why. 1500 is above the 1440 maximum, and
        // "12,5" is not a whole number.
        tab.auto_checkbox()->setChecked(true);
        EXPECT_FALSE(tab.backup_timer().isActive());
        EXPECT_FALSE(tab.auto_checkbox()->isChecked());
        EXPECT_EQ(tab.auto_status_label()->text(), "Status: Neaktivno");
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(refusal));
        EXPECT_EQ(tab.interval_spin()->text(), QString::fromLatin1(typed) + " minuta");
    }
}

TEST_F(BackupTabTest, TheTimerTakesTheIntervalWhenTickedAndEachTimeoutMakesAnAutomaticCopy) {
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    // One minute gives a timer interval of 1 × 60 × 1000 = 60000 ms once the box is ticked.
    tab.interval_spin()->setValue(1);
    tab.auto_checkbox()->setChecked(true);
    EXPECT_TRUE(tab.backup_timer().isActive());
    EXPECT_FALSE(tab.backup_timer().isSingleShot());
    EXPECT_EQ(tab.backup_timer().interval(), 60 * 1000);
    EXPECT_EQ(tab.auto_status_label()->text(), "Status: Aktivno (svakih 1 min)");

    // A later interval waits for the box to be ticked again.
    tab.interval_spin()->setValue(5);
    EXPECT_EQ(tab.backup_timer().interval(), 60 * 1000);
    EXPECT_EQ(tab.auto_status_label()->text(), "Status: Aktivno (svakih 1 min)");

    // The timer's timeout, as it fires: one automatic copy, listed at once, no box.
    ASSERT_TRUE(QMetaObject::invokeMethod(const_cast<QTimer*>(&tab.backup_timer()), "timeout"));
    ASSERT_EQ(tab.history_model().size(), 1);
    // The automatic copy's name must start with the auto prefix, which tells it apart from a
    // manual copy.
    EXPECT_EQ(tab.history_model().row_at(0).name.rfind("torva_auto_backup_", 0), 0u);
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();

    // Unticking stops the timer. Ticking again is what reads the interval of 5 set earlier: 5 × 60
    // × 1000 = 300000 ms.
    tab.auto_checkbox()->setChecked(false);
    EXPECT_FALSE(tab.backup_timer().isActive());
    EXPECT_EQ(tab.auto_status_label()->text(), "Status: Neaktivno");
    tab.auto_checkbox()->setChecked(true);
    EXPECT_EQ(tab.backup_timer().interval(), 5 * 60 * 1000);
    EXPECT_EQ(tab.auto_status_label()->text(), "Status: Aktivno (svakih 5 min)");

    // A failing automatic copy is only logged; the timer goes on.
    fs::remove(live);
    tab.auto_backup();
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
    EXPECT_TRUE(tab.backup_timer().isActive());
    EXPECT_NE(log_text().find("Error in auto backup: "), std::string::npos);
    // The failed copy must not bring the live file back into existence, and the history keeps only
    // the earlier copy.
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(tab.history_model().size(), 1);
}

TEST_F(BackupTabTest, ManualBackupReportsItsPathAndListsTheCopy) {
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    EXPECT_EQ(tab.history_model().size(), 0);
    // A click on the manual button makes one copy and shows one success box whose text ends with
    // that copy's full path.
    tab.manual_button()->click();

    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Uspešno");
    ASSERT_EQ(tab.history_model().size(), 1);
    const BackupFile& copy = tab.history_model().row_at(0);
    EXPECT_EQ(text(dialogs.last().text), "Backup je sačuvan:\n" + copy.path);
    // The copy goes into the fixture's backups directory.
    EXPECT_EQ(fs::path(copy.path).parent_path(), backups);
    const std::string shown = text(tab.history_model().index(0, 0).data().toString());
    // The row text is the file name, with an 8-digit date and a 6-digit time, then the size in MB
    // with two decimals, then the date and the time to the minute.
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(torva_backup_\d{8}_\d{6}\.db \(\d+\.\d\d MB\) - \d{4}-\d\d-\d\d \d\d:\d\d)")))
        << shown;
    // IdRole holds the copy's full path, which is not part of the shown text.
    EXPECT_EQ(tab.history_model().index(0, 0).data(IdRole).toString().toStdString(), copy.path);

    // A second click with the live file removed must give the error box instead and must not
    // create the file.
    fs::remove(live);
    tab.manual_button()->click();
    ASSERT_EQ(dialogs.count(), 2);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_TRUE(starts_with(dialogs.last().text, "Greška pri čuvanju backup-a:\n")) << text(dialogs.last().text);
    EXPECT_FALSE(fs::exists(live));
}

// The window idle while a marked copy is put in the file's place beside four killed copies'
// log: the button's copy and the timer's copy both hold the marked file, as the live file does.
TEST_F(BackupTabTest, TheButtonAndTheTimerAfterAPutBackCopyThePutBackFile) {
    add_plants({"P1"});
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    // The live file is replaced under the open tab by a copy that carries an extra plant MARK.
    tt::put_back_a_marked_copy(live, "MARK");
    tab.manual_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    ASSERT_EQ(tab.history_model().size(), 1);
    // The button's copy holds MARK, so it was taken from the file now in place and not from what
    // the tab saw when it was built.
    EXPECT_EQ(tt::read_column(tab.history_model().row_at(0).path, tt::kPlantCodes), Strings({"MARK", "P1"}));

    tt::put_back_a_marked_copy(live, "MARK2");
    tab.auto_backup();
    // An automatic copy shows no box, so the count stays at the one success box from before.
    EXPECT_EQ(dialogs.count(), 1) << dialogs.describe();
    ASSERT_EQ(tab.history_model().size(), 2);
    for (int row = 0; row < 2; ++row) {
        const std::string path = tab.history_model().row_at(row).path;
        // Only the automatic copy is checked against the second mark; the test does not rely on
        // the order of the history rows.
        if (fs::path(path).filename().string().rfind("torva_auto_backup_", 0) == 0)
            EXPECT_EQ(tt::read_column(path, tt::kPlantCodes), Strings({"MARK", "MARK2", "P1"}));
    }
    EXPECT_EQ(codes(), Strings({"MARK", "MARK2", "P1"}));
    // The live file must pass SQLite's integrity check when opened from a separate process.
    EXPECT_EQ(tt::query_in_other_process(live, "PRAGMA integrity_check"), Strings({"ok"}));
}

// ---------------------------------------------------------------- restore

TEST_F(BackupTabTest, RestoreFromTheListAsksTwiceThenReplacesTheData) {
    add_plants({"P1"});
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    // The copy holds only P1; P2 is added after it, so that the restore's effect can be seen.
    tab.manual_backup();
    add_plants({"P2"});
    // The success box from the backup is cleared so the counts below cover only the restore.
    dialogs.clear_shown();

    // With no row selected, the button gives only a warning and asks nothing.
    tab.restore_selected_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Izaberi backup iz liste za restore!");

    const std::string name = tab.history_model().row_at(0).name;
    select_row(tab, 0);
    dialogs.clear_shown();
    // Two yes answers are queued, one for each of the two confirmations that come before the
    // restore.
    dialogs.yes().yes();
    tab.restore_selected_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.at(0).title, "Potvrda Restore-a");
    EXPECT_EQ(text(dialogs.at(0).text), "Restore će zameniti trenutnu bazu podataka backup-om:\n\n" + name +
                                            "\n\nTrenutni podaci će biti ZAMENJENI!\n\nDa li ste sigurni?");
    EXPECT_EQ(dialogs.at(1).title, "Finalna Potvrda");
    EXPECT_EQ(text(dialogs.at(1).text), "Poslednja šansa!\n\nZameniti trenutnu bazu sa:\n" + name + "?");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(2).title, "Uspešno");
    EXPECT_EQ(text(dialogs.at(2).text), "Backup je uspešno vraćen!\n\nBackup: " + name +
                                            "\n\nMolimo restartujte aplikaciju da bi se promene primenile.");
    // After the restore only P1 is left, so P2, added after the copy, is gone.
    EXPECT_EQ(codes(), Strings({"P1"}));
    EXPECT_EQ(tab.history_model().size(), 2);  // the safety copy joined the list
}

TEST_F(BackupTabTest, AnsweringNoToEitherQuestionChangesNothing) {
    add_plants({"P1"});
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    tab.manual_backup();
    add_plants({"P2"});
    // Pass 0 answers no to the first question; pass 1 answers yes to the first and no to the
    // second.
    for (int yes_first : {0, 1}) {
        SCOPED_TRACE(yes_first);
        dialogs.clear_shown();
        if (yes_first) dialogs.yes();
        dialogs.no();
        select_row(tab, 0);
        tab.restore_selected_backup();
        // Either one or two boxes are shown, and all of them are confirmations: there is no error
        // or success box, the data is unchanged and no safety copy is made.
        EXPECT_EQ(dialogs.count(), 1 + yes_first) << dialogs.describe();
        EXPECT_EQ(dialogs.count(DialogKind::Confirm), dialogs.count());
        EXPECT_EQ(codes(), Strings({"P1", "P2"}));
        EXPECT_FALSE(has_safety_copy());
    }
    // Every queued answer was used, so no question was skipped.
    EXPECT_TRUE(dialogs.all_answers_used());
}

TEST_F(BackupTabTest, AChosenFileThatCannotBeRestoredShowsItsBoxBeforeAnyQuestion) {
    add_plants({"P1"});
    const fs::path dir = tt::test_dir();
    struct Case {
        const char* name;
        fs::path file;
        std::string box_text;  // the start of the box's text
    };
    // Each file is built to fail in a different way: text that is not SQLite, zero bytes, a
    // database with no tables, and one with a damaged page.
    tt::write_bytes(dir / "notes.db", "not a database at all\n");
    tt::write_bytes(dir / "zero.db", "");
    tt::make_empty_database(dir / "empty.db");
    tt::make_damaged_database(dir / "damaged.db");
    // A hard link reaches the live file under another path, so the check for the current database
    // must compare the files themselves and not their names.
    fs::create_hard_link(live, dir / "link.db");
    { torva::suite::DataService second((dir / "torva_planning.db").string()); }
    // The zero-byte file and the empty database are both refused with the same box.
    const std::string no_tables =
        "Restore nije uspešan - backup fajl nema tabele.\n\nBaza je vraćena na prethodno stanje.";
    const Case cases[] = {
        {"text file named .db", dir / "notes.db", "Backup fajl nije validan SQLite fajl:\nfile is not a database"},
        {"0-byte file", dir / "zero.db", no_tables},
        {"empty database", dir / "empty.db", no_tables},
        {"damaged page", dir / "damaged.db", "Restore nije uspešan - baza je oštećena:\n"},
        {"the live file", live, "Izabrani fajl je trenutna baza podataka!"},
        {"a hard link to it", dir / "link.db", "Izabrani fajl je trenutna baza podataka!"},
        {"missing file", dir / "gone.db", "Backup fajl ne postoji:\n" + (dir / "gone.db").string()},
        {"the second window's database", dir / "torva_planning.db",
         "Izabrani fajl nije baza podataka ovog programa:\n" + (dir / "torva_planning.db").string() +
             "\n\nTabeli inventory nedostaju kolone: sifra, min_stock, max_stock.\n\nRestore nije urađen; trenutni "
             "podaci su ostali kakvi su bili."},
    };
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear_shown();
        // Queues the path that the file chooser will return.
        dialogs.file(c.file.string());
        tab.restore_file_button()->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).kind, DialogKind::ImportFile);
        EXPECT_EQ(dialogs.at(0).title, "Izaberi Backup Fajl");
        EXPECT_EQ(dialogs.at(0).filter, "Database Files (*.db);;All Files (*)");
        // The chooser's starting location, recorded in the text field, is the backups directory.
        EXPECT_EQ(text(dialogs.at(0).text), backups.string());
        EXPECT_EQ(dialogs.at(1).kind, DialogKind::Error);
        EXPECT_EQ(dialogs.at(1).title, "Greška");
        EXPECT_TRUE(starts_with(dialogs.at(1).text, c.box_text)) << text(dialogs.at(1).text);
        // Every refusal comes before any change and before a safety copy is made.
        EXPECT_EQ(codes(), Strings({"P1"}));
        EXPECT_FALSE(has_safety_copy());
    }
    // No file chosen: nothing.
    dialogs.clear_shown();
    // With no path queued, only the chooser is shown and the restore stops there.
    tab.restore_from_file();
    EXPECT_EQ(dialogs.count(), 1);
}

TEST_F(BackupTabTest, AnotherProcessOnTheDatabaseStopsTheRestoreAtTheLockBox) {
    add_plants({"P1"});
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    tab.manual_backup();
    add_plants({"P2"});
    // Another copy of the program, idle: it holds no connection between its actions.
    tt::PlantPeer other(live);
    // The test waits until the peer reports that it is ready before starting the restore.
    ASSERT_EQ(other.first_line(), "ready");
    dialogs.clear_shown();
    // Both questions are answered yes, so the lock box is the third box shown.
    dialogs.yes().yes();
    select_row(tab, 0);
    tab.restore_selected_backup();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
    EXPECT_EQ(text(dialogs.last().text), kLockedText);
    // The peer still reads P1 and P2, so the refused restore changed nothing it can see.
    EXPECT_EQ(other.ask("codes"), "codes:P1,P2");
    // The peer is stopped before the fixture reads the codes itself.
    other.quit();
    EXPECT_EQ(codes(), Strings({"P1", "P2"}));
    EXPECT_FALSE(has_safety_copy());
}

TEST_F(BackupTabTest, FailuresOfTheReplacementShowTheirBoxes) {
    add_plants({"P1"});
    // The copy is made through BackupService directly, with no tab involved; it holds only P1.
    const std::string copy = BackupService(db).create_backup(BackupKind::Manual);
    add_plants({"P2"});
    using Hook = std::function<void(CopyPhase, int, int)>;
    struct Case {
        const char* name;
        Hook hook;
        const char* title;
        std::string text;  // the start of the box's text
        // By default the data must end up unchanged: a failed restore must leave P1 and P2 in
        // place.
        Strings left = {"P1", "P2"};  // the plants the database holds afterwards
    };
    const Case cases[] = {
        {"unexpected failure",
         [](CopyPhase p, int remaining, int) {
             // The failure is thrown during replacement while steps still remain.
             if (p == CopyPhase::Replace && remaining > 0) throw std::runtime_error("injected failure");
         },
         "Nepredviđena Greška", "Nepredviđena greška pri restore-u:\ninjected failure\n\nKontaktiraj administratora."},
        {"permission refused",
         [](CopyPhase p, int remaining, int) {
             // A filesystem_error carrying permission_denied leads to the permission box, whose
             // text includes the exception's message.
             if (p == CopyPhase::Replace && remaining > 0)
                 throw fs::filesystem_error("injected", std::make_error_code(std::errc::permission_denied));
         },
         "Greška Dozvole",
         "Greška pri pristupu fajlu:\nfilesystem error: injected: Permission denied\n\n"
         "Proveri da li imaš dozvole za pisanje u folder sa bazom."},
        // Nothing was replaced, so nothing needed putting back: the box claims no more.
        {"replacement and a put-back both fail",
         [](CopyPhase p, int remaining, int) {
             // When replacement fails before the end, putting back fails too, yet the box stays
             // the plain unexpected-error one and the data is left unchanged.
             if (remaining > 0 && (p == CopyPhase::Replace || p == CopyPhase::PutBack))
                 throw std::runtime_error("injected failure");
         },
         "Nepredviđena Greška", "Nepredviđena greška pri restore-u:\ninjected failure\n\nKontaktiraj administratora."},
        // The replacement breaks once it has replaced the content, and putting it back breaks.
        {"put-back of a replaced content fails",
         [](CopyPhase p, int remaining, int) {
             // Throwing at remaining 0 makes replacement fail after its last step. Putting back
             // then fails partway, so the database is left holding the copy's P1, and the box
             // names the safety copy's path.
             if (p == CopyPhase::Replace && remaining == 0) throw std::runtime_error("injected failure");
             if (p == CopyPhase::PutBack && remaining > 0) throw std::runtime_error("injected failure");
         },
         "Greška",
         "Restore nije uspešan i baza nije vraćena.\n\nSigurnosna kopija: " + backups.string() +
             "/torva_safety_backup_",
         Strings({"P1"})},
    };
    ScriptedDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupOptions options;
        // One page per step gives the hook several steps even on a small database, so each case
        // can choose a moment before the end or at the end.
        options.pages_per_step = 1;
        options.on_copy_step = c.hook;
        // A new tab is built for each case so it runs with that case's hook.
        BackupTab tab(db, options);
        dialogs.clear_shown();
        dialogs.yes().yes();
        // The path is passed directly, which skips the history list and its selection.
        tab.restore_backup(QString::fromStdString(copy));
        ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs.last().title, c.title);
        EXPECT_TRUE(starts_with(dialogs.last().text, c.text)) << text(dialogs.last().text);
        EXPECT_EQ(codes(), c.left);
    }
}

// A database on a disk mounted read-only cannot be restored: the permission box names the disk
// and the file, and nothing changes.
TEST_F(BackupTabTest, ARestoreOnAReadOnlyDiskNamesTheDisk) {
    // An 8 MB disk is mounted for the test; where mounting is not possible, the test is skipped
    // with the reason.
    tt::SmallDisk disk(tt::test_dir() / "read_only", "8m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const fs::path on_disk = disk.dir() / "torva_clean.db";
    std::string copy;
    {
        Database writable(on_disk.string());
        tt::PlantSeed(writable).production_plant("P1");
        copy = BackupService(writable).create_backup(BackupKind::Manual);
        tt::PlantSeed(writable).production_plant("P2");
    }
    tt::pragma_of(on_disk, "journal_mode=delete");  // read on a read-only disk without a log's index
    // The disk is remounted read-only; if that fails, errno's message is printed.
    ASSERT_TRUE(disk.remount(true)) << std::strerror(errno);
    // The database is reopened on the read-only disk, and the tab works through this connection.
    Database ro_db(on_disk.string());
    ScriptedDialogs dialogs;
    BackupTab tab(ro_db);
    dialogs.yes().yes();
    tab.restore_backup(QString::fromStdString(copy));
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Dozvole");
    EXPECT_EQ(text(dialogs.last().text), "Greška pri pristupu fajlu:\nDisk sa bazom podataka je samo za čitanje:\n" +
                                             on_disk.string() +
                                             "\n\nProveri da li imaš dozvole za pisanje u folder sa bazom.");
    // The file on disk still holds both plants.
    EXPECT_EQ(tt::read_column(on_disk, tt::kPlantCodes), Strings({"P1", "P2"}));
}

// ---------------------------------------------------------------- delete all

TEST_F(BackupTabTest, DeleteAllAsksTwiceAndKeepsPlantsLinesAndPeriodCosts) {
    {
        tt::PlantSeed s(db);
        auto steel = s.material("M00001");
        s.price(steel, 1.0);
        s.stock(steel, 5.0);
        auto plant = s.production_plant("P1");
        s.production_line(plant, "L1");
        s.period(2025, 1, 10.0, 5.0);
    }
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    // Answering no to the first question, or yes and then no, deletes nothing.
    for (int yes_first : {0, 1}) {
        dialogs.clear_shown();
        if (yes_first) dialogs.yes();
        dialogs.no();
        tab.delete_all_button()->click();
        EXPECT_EQ(dialogs.count(), 1 + yes_first);
        EXPECT_EQ(count("materials"), 1);
    }
    dialogs.clear_shown();
    dialogs.yes().yes();
    tab.delete_all_button()->click();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).title, "Potvrda brisanja");
    EXPECT_EQ(dialogs.at(0).text,
              "Da li ste SIGURNI da želite da obrišete SVE podatke?\n\nOva akcija se NE MOŽE poništiti!\n\n"
              "Preporučuje se kreiranje backup-a pre brisanja.");
    EXPECT_EQ(dialogs.at(1).title, "Finalna Potvrda");
    EXPECT_EQ(dialogs.at(1).text, "Poslednja šansa! Obrisati SVE podatke?");
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(2).title, "Uspešno");
    EXPECT_EQ(dialogs.at(2).text, "Svi podaci su obrisani!");
    // Materials, prices and stock are emptied, while plants, lines and period costs are kept.
    for (const char* table : {"materials", "price_list", "inventory"}) EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("production_plants"), 1);
    EXPECT_EQ(count("production_lines"), 1);
    EXPECT_EQ(count("period_costs"), 1);
}

TEST_F(BackupTabTest, DeleteAllFailuresShowTheirBoxesAndDeleteNothing) {
    { tt::PlantSeed(db).material("M00001"); }
    ScriptedDialogs dialogs;
    BackupTab tab(db);

    // The trigger aborts any delete on materials with the message 'kept', which leads to the
    // integrity box and a log entry.
    db.execute_update("CREATE TRIGGER keep BEFORE DELETE ON materials BEGIN SELECT RAISE(ABORT, 'kept'); END");
    dialogs.yes().yes();
    tab.delete_all_data();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Integriteta");
    EXPECT_EQ(dialogs.last().text,
              "Greška integriteta podataka pri brisanju:\nkept\n\nMožda postoje povezani podaci koji ne mogu biti "
              "obrisani.\nProveri log fajl za detalje.");
    EXPECT_NE(log_text().find("Database integrity error while deleting all data: kept"), std::string::npos);
    // The trigger is dropped so that the next case fails on the lock and not on the trigger.
    db.execute_update("DROP TRIGGER keep");

    // Another connection holds the write lock beyond the busy wait.
    db.busy_timeout_ms = 100;
    // A second connection takes the write lock with BEGIN IMMEDIATE and holds it while the delete
    // waits out its 100 ms busy time.
    Connection holder = db.get_connection();
    holder.begin_immediate();
    dialogs.clear_shown();
    dialogs.yes().yes();
    tab.delete_all_data();
    // The lock is released only after the delete has given up.
    holder.rollback();
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
    EXPECT_EQ(dialogs.last().text, kLockedText);
    EXPECT_NE(log_text().find("Database operation error while deleting all data: database is locked"),
              std::string::npos);
    // After both failures the material is still there.
    EXPECT_EQ(count("materials"), 1);
}

// ---------------------------------------------------------------- plants and lines

TEST_F(BackupTabTest, PlantsAreAddedTrimmedAndTheirCodesAreUnique) {
    // The plants are added in the order P2, P1, yet the combo lists them by code.
    add_plants({"P2", "P1"});
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    EXPECT_EQ(combo_texts(tab), QStringList({"P1 - Plant P1", "P2 - Plant P2"}));
    // Each item's data holds the plant's id, not its shown text.
    EXPECT_EQ(tab.line_plant_combo()->itemData(0).toString(), "plant-P1");

    // A blank code, a blank name and both empty are all refused once trimmed.
    for (auto [code, name] : {std::pair{"   ", "Pogon"}, std::pair{"P3", " \t"}, std::pair{"", ""}}) {
        dialogs.clear_shown();
        tab.plant_code_edit()->setText(code);
        tab.plant_name_edit()->setText(name);
        tab.plant_add_button()->click();
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Greška");
        EXPECT_EQ(dialogs.last().text, "Unesi šifru i naziv pogona!");
    }
    EXPECT_EQ(count("production_plants"), 2);

    dialogs.clear_shown();
    // Padding is trimmed before the plant is saved and before it appears in the box and the combo.
    tab.plant_code_edit()->setText("  P3 ");
    tab.plant_name_edit()->setText(" Pogon 3 ");
    tab.plant_add_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Uspešno");
    EXPECT_EQ(dialogs.last().text, "Pogon 'P3 - Pogon 3' je dodat.");
    // A success clears both fields; a failure leaves them filled so the entry can be corrected.
    EXPECT_TRUE(tab.plant_code_edit()->text().isEmpty());
    EXPECT_TRUE(tab.plant_name_edit()->text().isEmpty());
    EXPECT_EQ(combo_texts(tab), QStringList({"P1 - Plant P1", "P2 - Plant P2", "P3 - Pogon 3"}));

    dialogs.clear_shown();
    tab.plant_code_edit()->setText("P3");
    tab.plant_name_edit()->setText("Opet");
    tab.plant_add_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Greška pri dodavanju pogona:\nUNIQUE constraint failed: production_plants.code");
    EXPECT_EQ(tab.plant_code_edit()->text(), "P3");
    EXPECT_EQ(tab.plant_name_edit()->text(), "Opet");
    EXPECT_NE(log_text().find("Error adding production plant: UNIQUE constraint failed"), std::string::npos);

    // p3 is another plant than P3.
    tab.plant_code_edit()->setText("p3");
    // The name field still holds "Opet". The lower-case p3 is accepted, so codes that differ only
    // in case count as different.
    tab.plant_add_button()->click();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(codes(), Strings({"P1", "P2", "P3", "p3"}));
}

TEST_F(BackupTabTest, LinesNeedAPlantAndTheirCodesAreUniqueWithinIt) {
    ScriptedDialogs dialogs;
    {
        // A tab built before any plant exists has an empty combo, so adding a line only warns. The
        // tab is destroyed at the end of the block.
        BackupTab empty(db);
        empty.line_code_edit()->setText("L1");
        empty.line_name_edit()->setText("Linija 1");
        empty.line_add_button()->click();
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text, "Prvo dodaj i izaberi pogon!");
        EXPECT_EQ(count("production_lines"), 0);
    }
    add_plants({"P1", "P2"});
    // A new tab is built so its combo loads P1 and P2.
    BackupTab tab(db);
    // The helper chooses the plant, fills the form, clicks add, expects exactly one box and
    // returns it.
    auto add = [&](int plant_index, const char* code, const char* name) {
        dialogs.clear_shown();
        tab.line_plant_combo()->setCurrentIndex(plant_index);
        tab.line_code_edit()->setText(code);
        tab.line_name_edit()->setText(name);
        tab.line_add_button()->click();
        EXPECT_EQ(dialogs.count(), 1) << dialogs.describe();
        return dialogs.last();
    };
    DialogRequest r = add(0, " ", "Linija 1");
    EXPECT_EQ(r.kind, DialogKind::Warning);
    EXPECT_EQ(r.text, "Unesi šifru i naziv linije!");

    // Padding is trimmed, and after a success the plant choice stays where it was.
    r = add(0, " L1 ", "Linija 1 ");
    EXPECT_EQ(r.kind, DialogKind::Success);
    EXPECT_EQ(r.title, "Uspešno");
    EXPECT_EQ(r.text, "Linija 'L1 - Linija 1' je dodata.");
    EXPECT_TRUE(tab.line_code_edit()->text().isEmpty());
    EXPECT_TRUE(tab.line_name_edit()->text().isEmpty());
    EXPECT_EQ(tab.line_plant_combo()->currentIndex(), 0);

    // The same code is allowed under a different plant.
    EXPECT_EQ(add(1, "L1", "Linija 1").kind, DialogKind::Success);
    // The same code under the same plant breaks the unique rule on the pair (plant_id, code).
    r = add(0, "L1", "Druga");
    EXPECT_EQ(r.kind, DialogKind::Error);
    EXPECT_EQ(r.title, "Greška");
    EXPECT_EQ(r.text,
              "Greška pri dodavanju linije:\nUNIQUE constraint failed: production_lines.plant_id, production_lines.code");
    EXPECT_EQ(tab.line_code_edit()->text(), "L1");
    // Only the two successful lines were stored.
    EXPECT_EQ(db.execute_query("SELECT plant_id, code, name FROM production_lines ORDER BY plant_id").size(), 2u);
    EXPECT_NE(log_text().find("Error adding production line: UNIQUE constraint failed"), std::string::npos);
}

TEST_F(BackupTabTest, ALineForAPlantThatARestoreRemovedFailsWithTheLineBox) {
    add_plants({"P1"});
    ScriptedDialogs dialogs;
    BackupTab tab(db);
    // The copy holds only P1. P9 is added afterwards through the form and shows up in the combo.
    tab.manual_backup();
    tab.plant_code_edit()->setText("P9");
    tab.plant_name_edit()->setText("Pogon 9");
    tab.plant_add_button()->click();
    ASSERT_EQ(combo_texts(tab), QStringList({"P1 - Plant P1", "P9 - Pogon 9"}));

    select_row(tab, 0);
    dialogs.yes().yes();
    // The restore removes P9 from the database.
    tab.restore_selected_backup();
    ASSERT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
    EXPECT_EQ(codes(), Strings({"P1"}));

    // The combo still offers P9 until it reloads.
    dialogs.clear_shown();
    // Index 1 is P9, which the combo still offers.
    tab.line_plant_combo()->setCurrentIndex(1);
    tab.line_code_edit()->setText("L1");
    tab.line_name_edit()->setText("Linija 1");
    tab.line_add_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    // The line is refused by the foreign key on its plant, and no line row is written.
    EXPECT_EQ(dialogs.last().text, "Greška pri dodavanju linije:\nFOREIGN KEY constraint failed");
    EXPECT_EQ(count("production_lines"), 0);
}

}  // namespace
