// The BOM tab and its four dialogs, headless through the dialog seam, over "Chair" (FG00001)
// and "Steel" (M00001).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/models/model_roles.h"
#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "plant/ui/bom_tab.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/main_window.h"
#include "plant/ui/work_orders_tab.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "test_env.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;

namespace {

// Formats today shifted by offset days as yyyy-MM-dd, the text form that stored valid_from,
// valid_to and price dates are compared against; day(0) is today and day(-3) is three days back.
std::string day(int offset) { return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd").toStdString(); }

// A database with Steel and Chair, and the tab over it.
struct World {
    // Each World opens its own database file, so cases in one test can use separate files. The
    // seed then adds M00001 Steel and FG00001 Chair, so every material count in these tests starts
    // from 2.
    explicit World(const std::string& file = "torva_clean.db") : db(torva::testing::make_database(file)), seed(db) {
        steel = seed.material("M00001", "Steel");
        chair = seed.product("FG00001", "Chair");
    }
    // db is declared before seed because seed is built from db in the initializer list, and
    // members are initialized in declaration order; swapping the two would hand seed a database
    // not yet constructed.
    Database db;
    PlantSeed seed;
    // Ids the seed returned, used as material_id when lines are seeded and compared against stored
    // rows.
    std::string steel, chair;
    // Stays empty until open(), so a test can seed rows first and the tab loads them when it is
    // built.
    std::unique_ptr<BOMTab> tab;

    // Replaces any earlier tab with a new one over db, so the tab reads whatever has been seeded
    // up to now; the reference lets a test keep using the tab directly.
    BOMTab& open() {
        tab = std::make_unique<BOMTab>(db);
        return *tab;
    }
    // Runs a query that must yield one row and reads its first column as an integer; at(0)
    // requires that row to exist.
    long long count(const std::string& sql, const Params& params = {}) {
        return db.execute_query(sql, params).at(0)[0].as_int();
    }
    // The table name is pasted into the SQL and only the id is bound, so callers pass literal
    // table names; at(0) requires that the row exists.
    Row row(const std::string& table, const std::string& id) {
        return db.execute_query("SELECT * FROM " + table + " WHERE id = ?", {id}).at(0);
    }
    // Maps a version id to its model row and selects that row in the view. An ASSERT inside a void
    // helper returns only from the helper, so the calling test goes on after a failed lookup.
    void select_version(const std::string& id) {
        const int r = tab->versions_model().find_id(id);
        ASSERT_GE(r, 0);
        tab->versions_view()->selectRow(r);
    }
    // Same as select_version, for the lines table; selecting a line does not narrow anything.
    void select_line(const std::string& id) {
        const int r = tab->lines_model().find_id(id);
        ASSERT_GE(r, 0);
        tab->lines_view()->selectRow(r);
    }
};

// Queues a handler for the next run_dialog that works the dialog as D, presses Save and answers
// the dialog's result.
template <class D>
void on_dialog(ScriptedDialogs& dialogs, std::function<void(D&)> fill) {
    // The handler is queued and runs when the tab next calls run_dialog, so on_dialog must be
    // called before the tab action it answers.
    dialogs.dialog([fill](QDialog& d) {
        // The cast checks that the dialog which opened is really a D; a handler queued for one
        // dialog fails the test instead of acting on a different one.
        auto* dialog = dynamic_cast<D*>(&d);
        if (!dialog) {
            ADD_FAILURE() << "another dialog ran";
            // Answering Rejected makes the tab treat the stray dialog as cancelled.
            return static_cast<int>(QDialog::Rejected);
        }
        fill(*dialog);
        // Save is clicked only when fill has not already accepted the dialog, so a fill that saved
        // for itself is not saved a second time.
        if (dialog->result() != QDialog::Accepted) dialog->save_button()->click();
        // A save the dialog refused leaves it not Accepted, and that result goes back to the tab
        // unchanged; the refusal tests rely on this to see no new rows.
        return dialog->result();
    });
}

// Builds a string of n copies of s. std::string(n, c) cannot repeat a letter that takes more than
// one byte, such as "č".
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Reads a cell through data() with its default display role, the text the table shows.
QString text_of(const QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data().toString();
}

// Every TEST_F below starts from a fresh World on the default file, holding Steel and Chair only.
class BomTabTest : public ::testing::Test {
protected:
    World w;
};

}  // namespace

// ---------------------------------------------------------------- new version

TEST(BomCreateVersion, TypedProductTextsChooseOrCreateTheFinishedGood) {
    // The first five fields describe a case; created_name holds the name expected for a newly
    // created good, or nothing when an existing good is chosen.
    struct Case {
        const char* name;
        std::function<void(QComboBox*)> type;
        std::string product_code;        // the product the version went to
        long long items_after;           // rows of materials afterwards
        std::optional<std::string> created_name;
    };
    // Puts raw text into the editable combo without choosing an entry, the way pasted text would
    // arrive.
    auto typed = [](const char* text) { return [text](QComboBox* c) { c->setEditText(QString::fromUtf8(text)); }; };
    // Worked counts: with M00001 and FG00001 seeded, a case that resolves to Chair leaves 2
    // materials. A case that creates a good gives 3 materials, and the new code is the next one,
    // FG00002. A raw material's code or name, or entry text with other spacing, matches no
    // finished good and so creates one under that text.
    const std::vector<Case> cases = {
        {"exact name", typed("Chair"), "FG00001", 2, std::nullopt},
        {"exact name, blanks around", typed("  Chair "), "FG00001", 2, std::nullopt},
        {"exact code", typed("FG00001"), "FG00001", 2, std::nullopt},
        {"entry text typed", typed("FG00001 - Chair"), "FG00001", 2, std::nullopt},
        {"entry chosen", [](QComboBox* c) { c->setCurrentIndex(0); }, "FG00001", 2, std::nullopt},
        // A price-list entry pasted with its tag names the same good.
        {"price-list entry with its tag", typed("[FG] FG00001 - Chair"), "FG00001", 2, std::nullopt},
        {"tagged entry of an unknown code", typed("[FG] FG00077 - Table"), "FG00002", 3, "FG00077 - Table"},
        {"entry text with other spacing", typed("FG00001  -  Chair"), "FG00002", 3, "FG00001  -  Chair"},
        {"a raw material's code", typed("M00001"), "FG00002", 3, "M00001"},
        {"a raw material's name", typed("Steel"), "FG00002", 3, "Steel"},
        {"a new name", typed("Table"), "FG00002", 3, "Table"},
        {"the stale entry, typed by keys",
         [](QComboBox* c) {
             // Choosing the Chair entry and then replacing its text by keystrokes checks that the
             // typed text, not the entry chosen earlier, decides the product.
             c->setCurrentIndex(0);
             c->lineEdit()->selectAll();
             QTest::keyClicks(c->lineEdit(), "Table");
         },
         "FG00002", 3, "Table"},
    };
    // Numbers the case files, so each case gets its own file: case1.db, case2.db and so on.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database per case keeps the FG00002 made in one case from shifting the codes or
        // counts of the next.
        World w("case" + std::to_string(++n) + ".db");
        w.open();
        ScriptedDialogs dialogs;
        on_dialog<CreateBOMVersionDialog>(dialogs, [&](CreateBOMVersionDialog& d) {
            c.type(d.product_combo());
            d.version_edit()->setText("1.0");
        });
        // Runs the dialog through the seam with the handler queued just above, then the save and
        // the reload.
        w.tab->create_bom_version();
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM materials"), c.items_after);
        // Exactly one version '1.0' must exist, and it must belong to the expected product.
        const auto versions = w.db.execute_query("SELECT product_code FROM bom_versions WHERE version = '1.0'");
        ASSERT_EQ(versions.size(), 1u) << dialogs.describe();
        EXPECT_EQ(versions[0][0].as_text(), c.product_code);
        const auto successes = dialogs.of_kind(DialogKind::Success);
        // When a good is created there are two success boxes: first the one naming the new good,
        // then the version box. Otherwise the version box is the only one.
        if (c.created_name) {
            // FG00002 is the code a created good must get, since FG00001 is the only finished good
            // seeded.
            const Row made = w.db.execute_query("SELECT * FROM materials WHERE code = 'FG00002'").at(0);
            EXPECT_EQ(made["name"].as_text(), *c.created_name);
            EXPECT_EQ(made["type"].as_text(), "FG");
            ASSERT_EQ(successes.size(), 2u) << dialogs.describe();
            EXPECT_EQ(successes[0].title, "Proizvod kreiran");
            EXPECT_EQ(successes[0].text.toStdString(),
                      "Gotov proizvod je automatski kreiran!\n\nŠifra: FG00002\nNaziv: " + *c.created_name +
                          "\n\nNastavite sa unosom BOM verzije.");
        } else {
            ASSERT_EQ(successes.size(), 1u) << dialogs.describe();
        }
        // The version box is always the last success, whichever way the product was found.
        EXPECT_EQ(successes.back().text.toStdString(),
                  "BOM verzija je kreirana!\n\nProizvod: " + c.product_code +
                      "\nVerzija: 1.0\n\nSada možeš dodati BOM stavke.");
        EXPECT_EQ(dialogs.count(DialogKind::Warning), 0) << dialogs.describe();
        // The tab reloaded after the accepted dialog.
        EXPECT_EQ(w.tab->versions_model().size(), 1);
    }
}

TEST_F(BomTabTest, TwoGoodsOfOneNameTakeTheCodeTypedAndANameAloneIsRefused) {
    // A second good named Chair gives three materials (M00001, FG00001, FG00003). Every case below
    // expects that count to stay at 3, so no case may create a good.
    w.seed.product("FG00003", "Chair");
    struct Case {
        const char* what;
        std::function<void(QComboBox*)> type;
        const char* product_code;  // none: refused
    };
    // Clears the line edit and types key by key, so the text takes the keyboard path rather than
    // setEditText.
    auto keys = [](const char* text) {
        return [text](QComboBox* c) {
            c->lineEdit()->clear();
            QTest::keyClicks(c->lineEdit(), QString::fromUtf8(text));
        };
    };
    // Typed code-and-name text picks that exact good, entry index 1 is expected to be FG00003, and
    // the bare shared name is refused.
    const std::vector<Case> cases = {
        {"code and name typed key by key", keys("FG00003 - Chair"), "FG00003"},
        {"the other code", keys("FG00001 - Chair"), "FG00001"},
        {"the second entry chosen", [](QComboBox* c) { c->setCurrentIndex(1); }, "FG00003"},
        {"the name alone", keys("Chair"), nullptr},
    };
    // The tab opens once for all cases; each case deletes the versions first, so '1.0' can be
    // created again.
    w.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.db.execute_update("DELETE FROM bom_versions");
        ScriptedDialogs dialogs;
        // Unlike on_dialog, this handler clicks Save exactly once and answers with whatever result
        // follows, so a refusal ends the dialog.
        dialogs.dialog([&](QDialog& d) {
            auto& dlg = dynamic_cast<CreateBOMVersionDialog&>(d);
            c.type(dlg.product_combo());
            dlg.version_edit()->setText("1.0");
            dlg.save_button()->click();
            return dlg.result();
        });
        w.tab->create_bom_version();
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM materials"), 3);  // nothing created
        const auto versions = w.db.execute_query("SELECT product_code FROM bom_versions");
        // A null product_code marks the refused case: no version, and one warning that lists both
        // codes of the shared name.
        if (!c.product_code) {
            EXPECT_TRUE(versions.empty());
            ASSERT_EQ(dialogs.count(DialogKind::Warning), 1) << dialogs.describe();
            EXPECT_EQ(dialogs.of_kind(DialogKind::Warning)[0].text,
                      "Više artikala nosi naziv 'Chair': FG00001, FG00003.\n\nIzaberi artikal sa liste ili upiši "
                      "njegovu šifru.");
            continue;
        }
        ASSERT_EQ(versions.size(), 1u) << dialogs.describe();
        EXPECT_EQ(versions[0][0].as_text(), c.product_code);
    }
}

TEST_F(BomTabTest, AnEmptyVersionAfterANewGoodKeepsTheGoodChosen) {
    // The first Save carries a new name and no version. The good is created before the version
    // check refuses, and the combo then shows the new good's entry. The second Save reuses that
    // good, so the finished goods count is 2 (FG00001 and FG00002).
    w.open();
    ScriptedDialogs dialogs;
    dialogs.dialog([&](QDialog& d) {
        auto& dlg = dynamic_cast<CreateBOMVersionDialog&>(d);
        dlg.product_combo()->setEditText("Table");
        dlg.save_button()->click();
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dialogs.last().text, "Unesi verziju!");
        EXPECT_EQ(dlg.product_combo()->currentText(), "FG00002 - Table");
        // Saving again uses the good now chosen and creates no other.
        dlg.version_edit()->setText("1.0");
        dlg.save_button()->click();
        return dlg.result();
    });
    w.tab->create_bom_version();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM materials WHERE type = 'FG'"), 2);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions WHERE product_code = 'FG00002'"), 1);

    // Cancelled after the good was made: the good stays, no version.
    dialogs.clear_shown();
    // With Desk the good is created by the refused save, and Cancel then ends the dialog. The good
    // stays as FG00003 and no second version appears.
    dialogs.dialog([](QDialog& d) {
        auto& dlg = dynamic_cast<CreateBOMVersionDialog&>(d);
        dlg.product_combo()->setEditText("Desk");
        dlg.save_button()->click();
        dlg.cancel_button()->click();
        return dlg.result();
    });
    w.tab->create_bom_version();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM materials WHERE name = 'Desk' AND code = 'FG00003'"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions"), 1);
}

TEST_F(BomTabTest, NewVersionFieldChecks) {
    // Versions 1.0 and a1 already exist for Chair; they feed the duplicate cases, and Table
    // (FG00002) gives the case for another product.
    w.seed.version("FG00001", "1.0");
    w.seed.version("FG00001", "a1");
    w.seed.product("FG00002", "Table");
    w.open();
    struct Case {
        const char* name;
        std::string product, version, description;
        int to_days;  // end date relative to the start (today); INT_MIN: the lowest date
        const char* warning;  // none: saved
    };
    // INT_MIN is only a sentinel: it means "set the end field to its minimum date", the field's
    // open-end value.
    const int lowest = INT_MIN;
    // The bounds are 50 and 51 characters for the version and 200 and 201 for the description. "č"
    // takes two bytes, so its 200 letters are 400 bytes, and that case saving shows the limit
    // counts letters. A1 saves while a1 is refused, so the duplicate check is case-sensitive. Each
    // saved case uses a new version text because saved versions build up on one database.
    const std::vector<Case> cases = {
        {"no product", "  ", "2.0", "", 10, "Unesi naziv proizvoda!"},
        {"version 51", "Chair", std::string(51, 'v'), "", 10, "Verzija ne može biti duža od 50 karaktera!"},
        {"version 50", "Chair", std::string(50, 'v'), "", 10, nullptr},
        {"description 201", "Chair", "2.0", std::string(201, 'd'), 10, "Opis ne može biti duži od 200 karaktera!"},
        {"description 200 of two-byte letters", "Chair", "2.0", repeat("č", 200), 10, nullptr},
        {"end before start", "Chair", "3.0", "", -1, "Datum 'Važi do' ne može biti pre datuma 'Važi od'!"},
        {"end on start", "Chair", "4.0", "", 0, nullptr},
        {"open end", "Chair", "5.0", "", lowest, nullptr},
        {"the same text", "Chair", "1.0", "", 10, "BOM verzija 1.0 već postoji za ovaj proizvod!"},
        {"the same text in another case", "Chair", "A1", "", 10, nullptr},
        {"the same text, same case", "Chair", "a1", "", 10, "BOM verzija a1 već postoji za ovaj proizvod!"},
        {"another product", "Table", "1.0", "", 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        on_dialog<CreateBOMVersionDialog>(dialogs, [&](CreateBOMVersionDialog& d) {
            // The dialog opens valid from today and valid to ten years on; these checks hold for
            // every case before the fields are changed.
            EXPECT_EQ(d.valid_from_edit()->date(), QDate::currentDate());
            EXPECT_EQ(d.valid_to_edit()->date(), QDate::currentDate().addYears(10));
            d.product_combo()->setEditText(QString::fromStdString(c.product));
            d.version_edit()->setText(QString::fromStdString(c.version));
            d.description_edit()->setText(QString::fromStdString(c.description));
            // The end field's minimum date stands for an open end; case "open end" later reads
            // back NULL.
            if (c.to_days == lowest)
                d.valid_to_edit()->setDate(d.valid_to_edit()->minimumDate());
            else
                d.valid_to_edit()->setDate(QDate::currentDate().addDays(c.to_days));
        });
        // Taking the count before each case lets it check exactly one new row on success and none
        // on a warning.
        const long long before = w.count("SELECT COUNT(*) FROM bom_versions");
        w.tab->create_bom_version();
        if (c.warning) {
            ASSERT_EQ(dialogs.count(DialogKind::Warning), 1) << dialogs.describe();
            EXPECT_EQ(dialogs.of_kind(DialogKind::Warning)[0].text.toStdString(), c.warning);
            EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions"), before);
        } else {
            EXPECT_EQ(dialogs.count(DialogKind::Warning), 0) << dialogs.describe();
            EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions"), before + 1);
        }
    }
    // Version 5.0 was saved with the minimum end date, stored as NULL valid_to; its start is
    // today's text.
    const Row open = w.db.execute_query("SELECT * FROM bom_versions WHERE version = '5.0'").at(0);
    EXPECT_TRUE(open["valid_to"].is_null());
    EXPECT_EQ(open["valid_from"].as_text(), day(0));
    // Version 4.0 ends on its start day. Its empty description is stored as "" on create, and a
    // new version is active (1).
    const Row dated = w.db.execute_query("SELECT * FROM bom_versions WHERE version = '4.0'").at(0);
    EXPECT_EQ(dated["valid_to"].as_text(), day(0));
    EXPECT_EQ(dated["description"].as_text(), "");
    EXPECT_EQ(dated["is_active"].as_int(), 1);
}

TEST_F(BomTabTest, ProductListHoldsFinishedGoodsWithACompleter) {
    // Bench FG00000 is added, so the list must show both finished goods as "code - name" entries.
    // Steel is absent because it is not a finished good, and no entry is chosen at first.
    w.seed.product("FG00000", "Bench");
    w.open();
    ScriptedDialogs dialogs;
    dialogs.dialog([](QDialog& d) {
        auto& dlg = dynamic_cast<CreateBOMVersionDialog&>(d);
        QStringList entries;
        for (int i = 0; i < dlg.product_combo()->count(); ++i) entries << dlg.product_combo()->itemText(i);
        EXPECT_EQ(entries, (QStringList{"FG00000 - Bench", "FG00001 - Chair"}));
        EXPECT_EQ(dlg.product_combo()->currentIndex(), -1);
        EXPECT_EQ(dlg.product_combo()->currentText(), "");
        QCompleter* completer = dlg.product_combo()->completer();
        EXPECT_TRUE(completer);
        if (completer) {
            EXPECT_EQ(completer->caseSensitivity(), Qt::CaseInsensitive);
            EXPECT_EQ(completer->filterMode(), Qt::MatchContains);
            // A prefix from inside the word gives a completion, so matching works on contained
            // text; the completion is the bare name "Chair", not the combo's entry text.
            completer->setCompletionPrefix("hai");
            EXPECT_EQ(completer->currentCompletion(), "Chair");
        }
        EXPECT_EQ(dlg.windowTitle(), "Kreiranje BOM Verzije");
        // Answers Rejected without saving; all_answers_used then confirms that the queued handler
        // actually ran.
        return static_cast<int>(QDialog::Rejected);
    });
    w.tab->create_bom_version();
    EXPECT_TRUE(dialogs.all_answers_used());
}

// ---------------------------------------------------------------- new line

TEST_F(BomTabTest, AddingLines) {
    // Version 1.0 is the only active one; the inactive 0.9 must not be offered. Copper gives the
    // material list a second entry.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    w.seed.version("FG00001", "0.9", std::nullopt, std::nullopt, false);  // inactive: not offered
    w.seed.material("M00002", "Copper");
    w.open();
    ScriptedDialogs dialogs;
    // The same dialog runs twice with the same choices, to show that one material may appear on
    // two lines of a version.
    for (int i = 0; i < 2; ++i) {
        on_dialog<AddBOMItemDialog>(dialogs, [&](AddBOMItemDialog& d) {
            // A failed ASSERT here returns only from the fill lambda; on_dialog still clicks Save
            // afterwards.
            ASSERT_EQ(d.version_combo()->count(), 1);
            EXPECT_EQ(d.version_combo()->itemText(0), "FG00001 v1.0 - Chair");
            EXPECT_EQ(d.material_combo()->itemText(0), "M00001 - Steel");
            EXPECT_EQ(d.version_combo()->currentIndex(), -1);
            EXPECT_EQ(d.unit_edit()->text(), "pcs");
            // The quantity field stops at 0.0001 and holds four decimals.
            EXPECT_DOUBLE_EQ(d.quantity_spin()->value(), 0.0001);
            // The spin box clamps values below its 0.0001 minimum, so 0 reads back as 0.0001.
            d.quantity_spin()->setValue(0);
            EXPECT_DOUBLE_EQ(d.quantity_spin()->value(), 0.0001);
            // Four decimals round 2.50004 to 2.5000, which reads back as 2.5.
            d.quantity_spin()->setValue(2.50004);
            EXPECT_DOUBLE_EQ(d.quantity_spin()->value(), 2.5);
            d.version_combo()->setCurrentIndex(0);
            d.material_combo()->setCurrentIndex(0);
            // Stored as 'kg' per the query below, so the unit is trimmed before saving.
            d.unit_edit()->setText(" kg ");
        });
        w.tab->add_bom_item();
    }
    // The same material twice: two lines.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items WHERE version_id = ? AND material_id = ? AND unit = 'kg' "
                      "AND quantity_required = 2.5 AND product_code = 'FG00001'",
                      {v1, w.steel}),
              2);
    // No version is selected, so the reloaded lines table lists both new lines.
    EXPECT_EQ(w.tab->lines_model().size(), 2);
    ASSERT_EQ(dialogs.count(DialogKind::Success), 2);
    EXPECT_EQ(dialogs.last().text, "BOM stavka je dodata!\n\nMaterijal: M00001\nKoličina: 2.5 kg\nBOM verzija: FG00001 v1.0");
}

TEST_F(BomTabTest, AddLineRefusals) {
    w.seed.version("FG00001", "1.0");
    // Version 9.0 and Copper exist only to be deleted while the dialog is open; the "meanwhile"
    // cases check the lookup at save time.
    const std::string doomed = w.seed.version("FG00001", "9.0");
    const std::string copper = w.seed.material("M00002", "Copper");
    w.open();
    struct Case {
        const char* name;
        const char* version;   // entry to choose, or none
        const char* material;  // entry to choose, or none
        // Runs after the choices are made and before Save, standing in for a row removed by
        // someone else while the dialog is open.
        std::function<void()> meanwhile;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"no version", nullptr, "M00001 - Steel", {}, "Izaberi BOM verziju!"},
        {"no material", "FG00001 v1.0 - Chair", nullptr, {}, "Izaberi materijal!"},
        {"version deleted meanwhile", "FG00001 v9.0 - Chair", "M00001 - Steel",
         [&] { w.seed.exec("DELETE FROM bom_versions WHERE id = ?", {doomed}); }, "BOM verzija nije pronađena!"},
        {"material deleted meanwhile", "FG00001 v1.0 - Chair", "M00002 - Copper",
         [&] { w.seed.exec("DELETE FROM materials WHERE id = ?", {copper}); }, "Materijal nije pronađen!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        on_dialog<AddBOMItemDialog>(dialogs, [&](AddBOMItemDialog& d) {
            // findText gives -1 for an unknown entry, which would leave nothing chosen; the checks
            // just below catch that.
            if (c.version) d.version_combo()->setCurrentIndex(d.version_combo()->findText(c.version));
            if (c.material) d.material_combo()->setCurrentIndex(d.material_combo()->findText(c.material));
            EXPECT_EQ(d.version_combo()->currentIndex() >= 0, c.version != nullptr);
            EXPECT_EQ(d.material_combo()->currentIndex() >= 0, c.material != nullptr);
            if (c.meanwhile) c.meanwhile();
        });
        w.tab->add_bom_item();
        // Two recorded entries: the dialog run itself and the warning, which must come last.
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text.toStdString(), c.text);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items"), 0);
    }
}

TEST_F(BomTabTest, AddDialogStoresALongUnit) {
    // The add dialog saves a 21-character unit as typed; compare the edit case "a new unit of 21
    // is refused".
    w.seed.version("FG00001", "1.0");
    w.open();
    ScriptedDialogs dialogs;
    on_dialog<AddBOMItemDialog>(dialogs, [](AddBOMItemDialog& d) {
        d.version_combo()->setCurrentIndex(0);
        d.material_combo()->setCurrentIndex(0);
        d.unit_edit()->setText(QString(21, 'u'));
    });
    w.tab->add_bom_item();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items WHERE length(unit) = 21"), 1);
}

// ---------------------------------------------------------------- edits

TEST_F(BomTabTest, VersionEdits) {
    // Version 1.0 has start 2025-01-01, an open end, is active and has description "Prva"; version
    // 2.0 is its sibling for the duplicate check. The two lines check that a rename leaves the
    // lines in place.
    const std::string v1 = w.seed.version("FG00001", "1.0", "2025-01-01", std::nullopt, true, "Prva");
    w.seed.version("FG00001", "2.0");
    w.seed.line(v1, "FG00001", w.steel, 1.0);
    w.seed.line(v1, "FG00001", w.steel, 2.0);
    w.open();
    // Reselects v1 before every edit, queues the handler, runs the edit, and returns the text of
    // every recorded box, so the checks can search it.
    auto edit = [&](std::function<void(EditBOMVersionDialog&)> fill) {
        ScriptedDialogs dialogs;
        w.select_version(v1);
        on_dialog<EditBOMVersionDialog>(dialogs, fill);
        w.tab->edit_bom_version();
        return dialogs.describe();
    };

    // A sibling's text is refused.
    std::string shown = edit([](EditBOMVersionDialog& d) {
        EXPECT_EQ(d.product_label()->text(), "FG00001");
        EXPECT_EQ(d.windowTitle(), "Izmeni BOM Verziju");
        d.version_edit()->setText("2.0");
    });
    EXPECT_NE(shown.find("Warning: Upozorenje | BOM verzija 2.0 već postoji za ovaj proizvod!"), std::string::npos) << shown;
    // The refused edit left the stored version text untouched.
    EXPECT_EQ(w.row("bom_versions", v1)["version"].as_text(), "1.0");

    // An empty text is refused.
    shown = edit([](EditBOMVersionDialog& d) { d.version_edit()->setText("  "); });
    EXPECT_NE(shown.find("Unesi verziju!"), std::string::npos) << shown;

    // An untouched open end stays open; the field shows "Bez ograničenja"; a rename keeps the lines.
    shown = edit([](EditBOMVersionDialog& d) {
        EXPECT_EQ(d.valid_to_edit()->text(), "Bez ograničenja");
        EXPECT_EQ(d.valid_from_edit()->date(), QDate(2025, 1, 1));
        d.version_edit()->setText(" 1.1 ");
    });
    EXPECT_NE(shown.find("BOM verzija je izmenjena!\n\nProizvod: FG00001\nVerzija: 1.1"), std::string::npos) << shown;
    // One accepted edit moves row_version to 1. The trimmed " 1.1 " is stored, and the fields left
    // alone keep their stored values.
    Row r = w.row("bom_versions", v1);
    EXPECT_EQ(r["version"].as_text(), "1.1");
    EXPECT_TRUE(r["valid_to"].is_null());
    EXPECT_EQ(r["valid_from"].as_text(), "2025-01-01");
    EXPECT_EQ(r["description"].as_text(), "Prva");
    EXPECT_EQ(r["row_version"].as_int(), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {v1}), 2);

    // An end date may lie before the start; a blank description is stored as none.
    edit([](EditBOMVersionDialog& d) {
        d.valid_to_edit()->setDate(QDate(2024, 6, 1));
        d.description_edit()->clear();
    });
    // Unlike create, where an empty description is stored as "", the edit stores a cleared
    // description as NULL.
    r = w.row("bom_versions", v1);
    EXPECT_EQ(r["valid_to"].as_text(), "2024-06-01");
    EXPECT_TRUE(r["description"].is_null());
    // The lowest date opens the end again.
    edit([](EditBOMVersionDialog& d) { d.valid_to_edit()->setDate(d.valid_to_edit()->minimumDate()); });
    // The minimum date turns a set end back into NULL.
    EXPECT_TRUE(w.row("bom_versions", v1)["valid_to"].is_null());
}

TEST_F(BomTabTest, VersionEditRefusesAStoredStartThatIsNoDate) {
    // 2024-02-30 is not a real calendar date; it is seeded as stored text, so the dialog must cope
    // with a start it cannot parse.
    const std::string v1 = w.seed.version("FG00001", "1.0", "2024-02-30");
    w.open();
    ScriptedDialogs dialogs;
    w.select_version(v1);
    // The handler reads dialogs by reference, so it sees the warning recorded while the dialog is
    // still open. The save stays refused, and the stored bad date is untouched, until a real start
    // date is set; then both fields are written.
    dialogs.dialog([&](QDialog& d) {
        auto& dlg = dynamic_cast<EditBOMVersionDialog&>(d);
        dlg.description_edit()->setText("x");
        dlg.save_button()->click();
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_NE(dialogs.last().text.indexOf("2024-02-30"), -1);
        EXPECT_EQ(w.row("bom_versions", v1)["valid_from"].as_text(), "2024-02-30");
        dlg.valid_from_edit()->setDate(QDate(2024, 2, 28));
        dlg.save_button()->click();
        return dlg.result();
    });
    w.tab->edit_bom_version();
    EXPECT_EQ(w.row("bom_versions", v1)["valid_from"].as_text(), "2024-02-28");
    EXPECT_EQ(w.row("bom_versions", v1)["description"].as_text(), "x");
}

// A line edit writes only the fields that changed. Stored quantities of 0.00005 and 0.12345, with
// more than four decimals, must survive an edit of the unit alone.
TEST_F(BomTabTest, LineEditsWriteOnlyWhatChanged) {
    const std::string v1 = w.seed.version("FG00001", "1.0");
    struct Case {
        const char* name;
        double stored_quantity;
        std::string stored_unit;
        std::function<void(EditBOMItemDialog&)> change;
        double quantity_after;
        std::string unit_after;
        const char* warning;
    };
    // A stored 21-character unit does not block a quantity edit, a new 21-character unit is
    // refused, and a blank unit becomes pcs.
    const std::vector<Case> cases = {
        {"0.00005 stays when only the unit changes", 0.00005, "pcs", [](auto& d) { d.unit_edit()->setText("kg"); },
         0.00005, "kg", nullptr},
        {"0.12345 stays when only the unit changes", 0.12345, "pcs", [](auto& d) { d.unit_edit()->setText("g"); },
         0.12345, "g", nullptr},
        {"a long unit does not block a quantity edit", 1.0, std::string(21, 'u'),
         [](auto& d) { d.quantity_spin()->setValue(3.25); }, 3.25, std::string(21, 'u'), nullptr},
        {"a new unit of 21 is refused", 1.0, "pcs", [](auto& d) { d.unit_edit()->setText(QString(21, 'u')); }, 1.0,
         "pcs", "Jedinica ne može biti duža od 20 karaktera!"},
        {"a blank unit is pcs", 1.0, "kg", [](auto& d) { d.unit_edit()->setText(" "); }, 1.0, "pcs", nullptr},
    };
    w.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case seeds its own line; refresh_data reloads the tab so select_line can find the
        // new id.
        const std::string line = w.seed.line(v1, "FG00001", w.steel, c.stored_quantity, c.stored_unit);
        w.tab->refresh_data();
        w.select_line(line);
        ScriptedDialogs dialogs;
        on_dialog<EditBOMItemDialog>(dialogs, [&](EditBOMItemDialog& d) {
            EXPECT_EQ(d.material_label()->text(), "M00001 - Steel");
            c.change(d);
        });
        w.tab->edit_bom_item();
        const Row r = w.row("bom_items", line);
        EXPECT_DOUBLE_EQ(r["quantity_required"].as_double(), c.quantity_after);
        EXPECT_EQ(r["unit"].as_text(), c.unit_after);
        if (c.warning) {
            EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
            EXPECT_EQ(dialogs.last().text.toStdString(), c.warning);
            // A refused edit leaves row_version at its seeded 0; one accepted write makes it 1.
            EXPECT_EQ(r["row_version"].as_int(), 0);
        } else {
            EXPECT_EQ(r["row_version"].as_int(), 1);
            EXPECT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
        }
    }
}

TEST_F(BomTabTest, AChangeFromASecondConnectionIsAConflict) {
    // A second Database on the same file updates the row while the dialog is open. The row the
    // dialog loaded is then out of date when Save runs, and the tab must show the conflict box and
    // write nothing.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    const std::string line = w.seed.line(v1, "FG00001", w.steel, 1.0);
    w.open();
    {
        ScriptedDialogs dialogs;
        w.select_version(v1);
        on_dialog<EditBOMVersionDialog>(dialogs, [&](EditBOMVersionDialog& d) {
            Database other(w.db.db_path);
            other.update_record("bom_versions", v1, {{"description", "theirs"}}, 0);
            d.version_edit()->setText("mine");
        });
        w.tab->edit_bom_version();
        ASSERT_EQ(dialogs.count(DialogKind::Warning), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni");
        EXPECT_EQ(dialogs.last().text,
                  "BOM verzija je izmenjena od strane drugog korisnika.\n\nMolimo osvežite podatke i pokušajte ponovo.");
        // The stale save did not change the version text; only the other connection's change
        // landed.
        EXPECT_EQ(w.row("bom_versions", v1)["version"].as_text(), "1.0");
    }
    {
        ScriptedDialogs dialogs;
        w.select_line(line);
        on_dialog<EditBOMItemDialog>(dialogs, [&](EditBOMItemDialog& d) {
            Database other(w.db.db_path);
            other.update_record("bom_items", line, {{"unit", "theirs"}}, 0);
            d.quantity_spin()->setValue(7);
        });
        w.tab->edit_bom_item();
        EXPECT_EQ(dialogs.last().title, "Podaci su izmenjeni");
        EXPECT_EQ(dialogs.last().text,
                  "BOM stavka je izmenjena od strane drugog korisnika.\n\nMolimo osvežite podatke i pokušajte ponovo.");
        // Same for the line: the quantity 7 typed in the dialog is not written.
        EXPECT_DOUBLE_EQ(w.row("bom_items", line)["quantity_required"].as_double(), 1.0);
    }
}

TEST_F(BomTabTest, ActionsWithoutASelectionOrARow) {
    // Each action runs through a member pointer with nothing selected and must show only its own
    // warning, with no dialog.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    const std::string line = w.seed.line(v1, "FG00001", w.steel, 1.0);
    w.open();
    struct Case {
        void (BOMTab::*action)();
        const char* text;
    };
    const std::vector<Case> none = {
        {&BOMTab::edit_bom_version, "Izaberi BOM verziju za izmenu!"},
        {&BOMTab::delete_bom_version, "Izaberi BOM verziju za brisanje!"},
        {&BOMTab::edit_bom_item, "Izaberi BOM stavku za izmenu!"},
        {&BOMTab::delete_bom_item, "Izaberi BOM stavku za brisanje!"},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.text);
        ScriptedDialogs dialogs;
        (w.tab.get()->*c.action)();
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text.toStdString(), c.text);
    }
    // Rows gone before the edit opens.
    w.select_version(v1);
    w.select_line(line);
    w.seed.exec("DELETE FROM bom_items");
    w.seed.exec("DELETE FROM bom_versions");
    ScriptedDialogs dialogs;
    w.tab->edit_bom_item();
    w.tab->edit_bom_version();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).text, "BOM stavka nije pronađena!");
    EXPECT_EQ(dialogs.at(1).text, "BOM verzija nije pronađena!");
}

// ---------------------------------------------------------------- deletes

TEST_F(BomTabTest, DeletingVersions) {
    // v1 has three lines. Version 2.0 is used by a work order, which triggers the integrity error,
    // and version 3.0 has no lines.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    for (int i = 0; i < 3; ++i) w.seed.line(v1, "FG00001", w.steel, 1.0 + i);
    const std::string used = w.seed.version("FG00001", "2.0");
    w.seed.line(used, "FG00001", w.steel, 1.0);
    w.seed.order({.product_code = "FG00001", .bom_version_id = used});
    const std::string empty = w.seed.version("FG00001", "3.0");
    w.open();

    // No (the default) keeps everything.
    {
        // Without yes() the confirmation is answered No. The box counts the version's lines (3),
        // and nothing is deleted.
        ScriptedDialogs dialogs;
        w.select_version(v1);
        w.tab->delete_bom_version();
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().title, "Potvrda brisanja");
        EXPECT_EQ(dialogs.last().text,
                  "BOM verzija 'FG00001 v1.0' ima 3 stavki.\nBrisanjem verzije će se obrisati i sve stavke.\n\nDa li "
                  "ste sigurni?");
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {v1}), 3);
    }
    // Yes removes the version and its three lines together.
    {
        ScriptedDialogs dialogs;
        dialogs.yes();
        w.select_version(v1);
        w.tab->delete_bom_version();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Success) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, "BOM verzija je obrisana!\n\nProizvod: FG00001\nVerzija: 1.0");
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions WHERE id = ?", {v1}), 0);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {v1}), 0);
        // After the delete the tab reloads, so its model no longer holds v1.
        EXPECT_EQ(w.tab->versions_model().find_id(v1), -1);
    }
    // A version a work order uses: the integrity box, and nothing goes.
    {
        // The work order refers to version 2.0, so the delete ends in an error box whose text
        // starts with the foreign key message. The version's line also survives, so the version
        // and its lines go together or not at all.
        ScriptedDialogs dialogs;
        dialogs.yes();
        w.select_version(used);
        w.tab->delete_bom_version();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs.last().title, "Greška Integriteta");
        EXPECT_TRUE(dialogs.last().text.startsWith("Greška integriteta podataka pri brisanju:\nFOREIGN KEY"))
            << dialogs.last().text.toStdString();
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions WHERE id = ?", {used}), 1);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items WHERE version_id = ?", {used}), 1);
    }
    // A version without lines gets the plain question; one already gone shows not-found and reloads.
    {
        // The question is asked before the row is looked up. A version without lines gets the
        // plain wording, then the not-found warning follows, and the reload drops the gone row.
        ScriptedDialogs dialogs;
        dialogs.yes();
        w.select_version(empty);
        w.seed.exec("DELETE FROM bom_versions WHERE id = ?", {empty});
        w.tab->delete_bom_version();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).text, "Da li ste sigurni da želite da obrišete BOM verziju:\nFG00001 v3.0?");
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text, "BOM verzija nije pronađena!");
        EXPECT_EQ(w.tab->versions_model().find_id(empty), -1);
    }
}

TEST_F(BomTabTest, DeletingLines) {
    // Two lines of v1 on Steel. The first is deleted after Yes; the second is removed underneath
    // the tab before the action runs.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    const std::string a = w.seed.line(v1, "FG00001", w.steel, 1.0);
    const std::string b = w.seed.line(v1, "FG00001", w.steel, 2.0);
    w.open();
    {
        ScriptedDialogs dialogs;
        dialogs.yes();
        w.select_line(a);
        w.tab->delete_bom_item();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).text, "Da li ste sigurni da želite da obrišete BOM stavku:\nFG00001 - M00001 - Steel?");
        EXPECT_EQ(dialogs.last().text, "BOM stavka je obrisana!\n\nMaterijal: M00001 - Steel");
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items"), 1);
    }
    {
        ScriptedDialogs dialogs;
        dialogs.yes();
        w.select_line(b);
        w.seed.exec("DELETE FROM bom_items WHERE id = ?", {b});
        w.tab->delete_bom_item();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text, "BOM stavka nije pronađena!");
        EXPECT_EQ(dialogs.count(DialogKind::Success), 0);
        // The reload after not-found leaves no lines, since a was deleted earlier and b is gone.
        EXPECT_EQ(w.tab->lines_model().size(), 0);
    }
}

TEST_F(BomTabTest, ALockedDatabaseShowsEachActionsBox) {
    const std::string v1 = w.seed.version("FG00001", "1.0");
    const std::string line = w.seed.line(v1, "FG00001", w.steel, 1.0);
    w.open();
    // A 20 ms busy timeout and zero retry delay keep the locked attempts short, so the test does
    // not wait on each action.
    w.db.busy_timeout_ms = 20;
    ScopedRetrySettings quick({.delay_scale = 0.0});
    // A second connection takes the write lock with BEGIN IMMEDIATE and holds it through every
    // case, so each write from the tab meets a locked database.
    Connection other = w.db.get_connection();
    other.begin_immediate();  // another program copy holds the write lock

    // Deletes and edits: the locked-database box; nothing changes.
    struct Case {
        const char* name;
        std::function<void(ScriptedDialogs&)> act;
        const char* title;
    };
    // Edits and deletes show the locked-database title. Creating a version or a line shows the
    // general error title, and creating a good shows a third title.
    const std::vector<Case> cases = {
        {"delete a version", [&](ScriptedDialogs& d) { d.yes(); w.select_version(v1); w.tab->delete_bom_version(); },
         "Baza je zaključana"},
        {"delete a line", [&](ScriptedDialogs& d) { d.yes(); w.select_line(line); w.tab->delete_bom_item(); },
         "Baza je zaključana"},
        {"edit a version",
         [&](ScriptedDialogs& d) {
             w.select_version(v1);
             on_dialog<EditBOMVersionDialog>(d, [](EditBOMVersionDialog& e) { e.version_edit()->setText("2.0"); });
             w.tab->edit_bom_version();
         },
         "Baza je zaključana"},
        {"edit a line",
         [&](ScriptedDialogs& d) {
             w.select_line(line);
             on_dialog<EditBOMItemDialog>(d, [](EditBOMItemDialog& e) { e.quantity_spin()->setValue(4); });
             w.tab->edit_bom_item();
         },
         "Baza je zaključana"},
        // The create dialogs tell only a broken constraint apart.
        {"create a version",
         [&](ScriptedDialogs& d) {
             on_dialog<CreateBOMVersionDialog>(d, [](CreateBOMVersionDialog& c) {
                 c.product_combo()->setEditText("Chair");
                 c.version_edit()->setText("2.0");
             });
             w.tab->create_bom_version();
         },
         "Nepredviđena Greška"},
        {"create a finished good",
         [&](ScriptedDialogs& d) {
             on_dialog<CreateBOMVersionDialog>(d, [](CreateBOMVersionDialog& c) {
                 c.product_combo()->setEditText("Table");
                 c.version_edit()->setText("2.0");
             });
             w.tab->create_bom_version();
         },
         "Greška"},
        {"add a line",
         [&](ScriptedDialogs& d) {
             on_dialog<AddBOMItemDialog>(d, [](AddBOMItemDialog& a) {
                 a.version_combo()->setCurrentIndex(0);
                 a.material_combo()->setCurrentIndex(0);
             });
             w.tab->add_bom_item();
         },
         "Nepredviđena Greška"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        c.act(dialogs);
        // Each action must show at least one error box, none of them a success; the last error's
        // title is the one checked.
        ASSERT_GE(dialogs.count(DialogKind::Error), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.of_kind(DialogKind::Error).back().title.toStdString(), c.title);
        EXPECT_EQ(dialogs.count(DialogKind::Success), 0) << dialogs.describe();
    }
    // The lock is released, then the checks confirm that nothing changed. Two materials means the
    // Table good was never created.
    other.rollback();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM materials"), 2);
    EXPECT_EQ(w.row("bom_versions", v1)["version"].as_text(), "1.0");
}

// ---------------------------------------------------------------- tables

TEST_F(BomTabTest, TablesShowVersionsAndPricedLines) {
    // v1 is active with a start date and a description; v2 is inactive with no start. Only Steel
    // gets a price, 1234.5 dated three days back, so the Copper line has a price of 0.
    const std::string v1 = w.seed.version("FG00001", "1.0", "2025-01-01", std::nullopt, true, "Prva");
    const std::string v2 = w.seed.version("FG00001", "2.0", std::nullopt, std::nullopt, false);
    const std::string copper = w.seed.material("M00002", "Copper");
    w.seed.price(w.steel, 1234.5, day(-3));
    const std::string copper_line = w.seed.line(v1, "FG00001", copper, 0.0001, "kg");
    const std::string steel_line = w.seed.line(v1, "FG00001", w.steel, 2.0);
    w.seed.line(v2, "FG00001", w.steel, 3.0);
    BOMTab& tab = w.open();

    const auto& versions = tab.versions_model();
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions.headers(), (QStringList{"ID", "Proizvod", "Verzija", "Opis", "Važi od", "Aktivna"}));
    // Column 0 shows the version id, column 4 the start ("" when there is none), and column 5 the
    // active flag as one of two texts.
    EXPECT_EQ(text_of(versions, 0, 0), QString::fromStdString(v1));
    EXPECT_EQ(text_of(versions, 0, 3), "Prva");
    EXPECT_EQ(text_of(versions, 0, 4), "2025-01-01");
    EXPECT_EQ(text_of(versions, 0, 5), "Da");
    EXPECT_EQ(text_of(versions, 1, 4), "");
    EXPECT_EQ(text_of(versions, 1, 5), "Ne");
    // IdRole gives the row's id from any column, here the last one.
    EXPECT_EQ(versions.index(0, 5).data(IdRole).toString(), QString::fromStdString(v1));

    const auto& lines = tab.lines_model();
    EXPECT_EQ(lines.headers(),
              (QStringList{"ID", "Proizvod", "Materijal", "Količina", "Jedinica", "Cena", "Trošak", "Verzija"}));
    ASSERT_EQ(lines.size(), 3);
    const int s = lines.find_id(steel_line);
    EXPECT_EQ(text_of(lines, s, 2), "M00001 - Steel");
    EXPECT_EQ(text_of(lines, s, 3), "2.0");
    // Cost is quantity times price: 2.0 × 1234.5 = 2469.0, formatted with format_currency like the
    // price.
    EXPECT_EQ(text_of(lines, s, 5), QString::fromStdString(format_currency(1234.5)));
    EXPECT_EQ(text_of(lines, s, 6), QString::fromStdString(format_currency(2469.0)));
    EXPECT_EQ(lines.index(s, 6).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::darkBlue));
    // Column 7 shows the line's version id, while IdRole on that cell gives the line's own id.
    EXPECT_EQ(text_of(lines, s, 7), QString::fromStdString(v1));
    EXPECT_EQ(lines.index(s, 7).data(IdRole).toString(), QString::fromStdString(steel_line));
    const int c = lines.find_id(copper_line);
    // The smallest quantity shows with all four decimals.
    EXPECT_EQ(text_of(lines, c, 3), "0.0001");
    EXPECT_EQ(text_of(lines, c, 5), QString::fromStdString(format_currency(0.0)));

    // A version narrows the lines, by material code; clearing the selection lists all again.
    w.select_version(v1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.row_at(0).material_code, "M00001");
    EXPECT_EQ(lines.row_at(1).material_code, "M00002");
    // A full reload keeps the version selected and its lines by material code.
    w.seed.line(v1, "FG00001", copper, 5.0);
    tab.refresh_data();
    EXPECT_EQ(tab.get_selected_version_id(), QString::fromStdString(v1));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.row_at(0).material_code, "M00001");
    // With no selection the lines table shows all four lines: three of v1 and one of v2.
    tab.versions_view()->clearSelection();
    EXPECT_EQ(tab.get_selected_version_id(), "");
    EXPECT_EQ(lines.size(), 4);

    // The cost column really shows dark blue on screen (the common style must not paint it black).
    tab.resize(1400, 800);
    tab.show();
    QImage image = tab.grab().toImage();
    // visualRect is in the view's viewport coordinates; it is moved into tab coordinates to match
    // the grabbed image.
    QRect rect = tab.lines_view()->visualRect(lines.index(lines.find_id(steel_line), BomLinesModel::COL_COST));
    rect.moveTopLeft(tab.lines_view()->viewport()->mapTo(&tab, rect.topLeft()));
    bool blue = false;
    // The cell holds text over a background, so one clearly blue pixel is enough, and the scan
    // stops at the first. Blue above 90 with red and green below 60 rules out black and grey.
    for (int y = rect.top(); y <= rect.bottom() && !blue; ++y)
        for (int x = rect.left(); x <= rect.right() && !blue; ++x) {
            const QColor px(image.pixel(x, y));
            blue = px.blue() > 90 && px.red() < 60 && px.green() < 60;
        }
    EXPECT_TRUE(blue);
}

// ---------------------------------------------------------------- workbooks

TEST_F(BomTabTest, ExportsCountTheRowsTheyWrite) {
    // v1 is selected, so the view shows one line, yet the export writes all three. Items export
    // ignores the version filter.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    const std::string v2 = w.seed.version("FG00001", "2.0");
    w.seed.line(v1, "FG00001", w.steel, 1.0);
    w.seed.line(v2, "FG00001", w.steel, 2.0);
    w.seed.line(v2, "FG00001", w.steel, 3.0);
    w.open();
    w.select_version(v1);
    ASSERT_EQ(w.tab->lines_model().size(), 1);
    const auto lines_path = (torva::testing::test_dir() / "stavke.xlsx").string();
    const auto versions_path = (torva::testing::test_dir() / "verzije.xlsx").string();
    ScriptedDialogs dialogs;
    // The queued file answers are used in order: the first for the items export, the second for
    // the versions export.
    dialogs.file(lines_path).file(versions_path);
    w.tab->export_items();
    w.tab->export_versions();
    // Each export records its file dialog, whose text carries the suggested name with prefix and
    // .xlsx, and then its success box.
    ASSERT_EQ(dialogs.count(), 4) << dialogs.describe();
    EXPECT_TRUE(dialogs.at(0).text.contains("bom_stavke_"));
    EXPECT_TRUE(dialogs.at(0).text.endsWith(".xlsx"));
    EXPECT_EQ(dialogs.at(1).text.toStdString(), "BOM stavke su izvezene u:\n" + lines_path + "\n\nUkupno 3 stavki.");
    EXPECT_TRUE(dialogs.at(2).text.contains("bom_verzije_"));
    EXPECT_EQ(dialogs.at(3).text.toStdString(), "BOM verzije su izvezene u:\n" + versions_path + "\n\nUkupno 2 verzija.");
    // The sheet read back has three rows, the count the success box reported.
    EXPECT_EQ(xlsx::read_first_sheet(lines_path).rows.size(), 3u);
}

TEST(BomTabEmpty, EmptyTablesAndExportWarnings) {
    // With no rows each export shows a warning after its file dialog and writes no file. The
    // cancelled third file dialog ends that call, so five entries in all.
    Database db = torva::testing::make_database();
    BOMTab tab(db);
    EXPECT_EQ(tab.versions_model().size(), 0);
    EXPECT_EQ(tab.lines_model().size(), 0);
    const auto path = (torva::testing::test_dir() / "x.xlsx").string();
    ScriptedDialogs dialogs;
    dialogs.file(path).file(path).cancel();
    tab.export_versions();
    tab.export_items();
    tab.export_items();  // cancelled: nothing more
    ASSERT_EQ(dialogs.count(), 5) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Warning);
    EXPECT_TRUE(dialogs.at(1).text.startsWith("Greška pri izvozu BOM verzija!"));
    EXPECT_TRUE(dialogs.at(3).text.startsWith("Greška pri izvozu BOM stavki!"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BomTabTest, ImportAsksFirstAndReportsFailedRows) {
    // The sheet holds two rows for a new version 3.0, the second naming a material that does not
    // exist.
    const std::string v1 = w.seed.version("FG00001", "1.0");
    w.seed.line(v1, "FG00001", w.steel, 1.0);
    w.open();
    const auto path = (torva::testing::test_dir() / "bom.xlsx").string();
    xlsx::write_table_workbook(path, {"Proizvod", "Verzija", "Materijal", "Kolicina"},
                               {{"FG00001", "3.0", "Steel", 2.0}, {"FG00001", "3.0", "Unobtainium", 1.0}});
    {
        ScriptedDialogs dialogs;
        // The confirmation after the file is answered No, so the stored version and line stay as
        // they were.
        dialogs.file(path);  // then No, the default
        w.tab->import_from_excel();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).title, "Učitaj BOM iz Excel");
        EXPECT_EQ(dialogs.at(0).filter, "Excel Files (*.xlsx);;All Files (*)");
        EXPECT_EQ(dialogs.at(1).kind, DialogKind::Confirm);
        EXPECT_TRUE(dialogs.at(1).text.contains("(1)")) << dialogs.at(1).text.toStdString();
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions WHERE id = ?", {v1}), 1);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_items"), 1);
    }
    {
        ScriptedDialogs dialogs;
        // After Yes the import is refused whole. Row numbering counts the header as row 1, so the
        // bad second data row is row 3, and nothing already stored changes.
        dialogs.file(path).yes();
        w.tab->import_from_excel();
        ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
        // A refused row: nothing is replaced, and the box names the row.
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().text,
                  "Uvoz je odbijen i ništa nije promenjeno: 1 redova fajla nije moguće uvesti.\n\nRed 3: Materijal "
                  "'Unobtainium' nije pronađen\n\nIspravi te redove u fajlu i uvezi ga ponovo.");
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM bom_versions WHERE id = ?", {v1}), 1);
        ASSERT_EQ(w.tab->versions_model().size(), 1);
        EXPECT_EQ(w.tab->versions_model().row_at(0).version, "1.0");
        EXPECT_EQ(w.tab->lines_model().size(), 1);
    }
    {
        // A clean sheet is plain success; a sheet without the columns is the warning.
        xlsx::write_table_workbook(path, {"Proizvod", "Verzija", "Materijal", "Kolicina"}, {{"FG00001", "4.0", "Steel", 1.0}});
        // A sheet without the expected columns and a plain-text file both end in the import error
        // box.
        const auto bad = (torva::testing::test_dir() / "bad.xlsx").string();
        xlsx::write_table_workbook(bad, {"Nesto"}, {{"x"}});
        // A file of another format, chosen through "All Files (*)", is the warning too.
        const auto text_file = (torva::testing::test_dir() / "bom.txt").string();
        std::ofstream(text_file) << "Proizvod,Verzija\nFG00001,5.0\n";
        ScriptedDialogs dialogs;
        // Each import records three entries (file dialog, confirmation, result), so the three runs
        // give nine; indexes 2, 5 and 8 are the results.
        dialogs.file(path).yes().file(bad).yes().file(text_file).yes();
        w.tab->import_from_excel();
        w.tab->import_from_excel();
        w.tab->import_from_excel();
        ASSERT_EQ(dialogs.count(), 9) << dialogs.describe();
        EXPECT_EQ(dialogs.at(2).text, "BOM je uvezen iz Excel fajla!\n\nProveri tabelu za uvezene podatke.");
        EXPECT_TRUE(dialogs.at(5).text.startsWith("Greška pri uvozu BOM-a!"));
        EXPECT_TRUE(dialogs.at(8).text.startsWith("Greška pri uvozu BOM-a!"));
        // The failed imports after the clean one leave its version 4.0 as the first version row.
        EXPECT_EQ(w.tab->versions_model().row_at(0).version, "4.0");
    }
}

// ---------------------------------------------------------------- main window

TEST(BomTabInWindow, SecondPositionBeforeTheWorkOrders) {
    // The BOM tab must exist, carry its label, and sit before the work orders tab.
    MainWindow window;
    ASSERT_TRUE(window.bom_tab);
    const int index = window.tab_widget->indexOf(window.bom_tab);
    EXPECT_EQ(window.tab_widget->tabText(index), "📦 BOM");
    EXPECT_LT(index, window.tab_widget->indexOf(window.wo_tab));
}
