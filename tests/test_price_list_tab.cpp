// The price list tab and its dialogs, headless through the dialog seam, over the items
// "Steel" (M00001), "Steel - Grade A" (M00002) and "Chair" (FG00001).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/services/pricing.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "plant/ui/dialogs/create_material_dialog.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/main_window.h"
#include "plant/ui/price_list_tab.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "test_env.h"
#include "widgets/qt_text.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;

namespace {

// The three items every test starts from.
struct Items {
    // Members initialise in declaration order, so `seed` exists before the three default
    // initialisers below call it. Each of those keeps the id string that `seed` returns, and tests
    // later use that id as a `material_id` or as combo item data.
    explicit Items(const Database& db) : seed(db) {}
    PlantSeed seed;
    std::string steel = seed.material("M00001", "Steel");
    std::string grade_a = seed.material("M00002", "Steel - Grade A");
    std::string chair = seed.product("FG00001", "Chair");
};

// Holds the write lock of the database from a second connection while it lives.
class SecondCopyLock {
public:
    // `begin_immediate` on a second connection takes the write lock and keeps it. While this
    // object lives, writes through `db` wait up to its `busy_timeout_ms` and then fail with
    // "database is locked". The destructor rolls back, so the lock ends with the enclosing scope.
    explicit SecondCopyLock(const Database& db) : conn_(db.get_connection()) { conn_.begin_immediate(); }
    ~SecondCopyLock() { conn_.rollback_quietly(); }

private:
    Connection conn_;
};

// Each test gets a fresh database from `make_database`, the three seeded items and a
// `ScriptedDialogs` that records every box and runs queued handlers. `db` is declared before
// `items` and `items` before `seed`, because each initialiser reads the one above it.
class PriceListTabTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    Items items{db};
    PlantSeed& seed = items.seed;
    ScriptedDialogs dialogs;

    // Reads the first column of the first row as an integer. `at(0)` throws if the query returns
    // no row, so this only suits aggregate queries such as `COUNT(*)`.
    long long count(const std::string& sql, const Params& params = {}) {
        return db.execute_query(sql, params).at(0)[0].as_int();
    }
    long long item_count() { return count("SELECT COUNT(*) FROM materials"); }
    // Returns every column of one price row by id. `at(0)` throws when the row is gone, so tests
    // that delete rows check emptiness through their own query instead.
    Row price(const std::string& id) { return db.execute_query("SELECT * FROM price_list WHERE id = ?", {id}).at(0); }
    // The join puts the item's code and name in front of all `price_list` columns. A price whose
    // item no longer exists drops out of the result.
    std::vector<Row> prices() {
        return db.execute_query("SELECT m.code, m.name, p.* FROM price_list p JOIN materials m ON m.id = p.material_id");
    }
};

// "Kind: title" of every box shown, in order (the runs of the program's own dialogs left out).
std::vector<std::string> boxes(const ScriptedDialogs& dialogs) {
    // Records of kind `Dialog` are the program's own dialogs run through the seam. Dropping them
    // leaves only message boxes and file prompts, formatted like "Success: Uspešno".
    std::vector<std::string> out;
    for (const auto& r : dialogs.shown())
        if (r.kind != DialogKind::Dialog) out.push_back(std::string(dialog_kind_name(r.kind)) + ": " + r.title.toStdString());
    return out;
}

// The table shows the proxy, which filters by the search text, so the source row found by id must
// be mapped to its proxy row before selecting. Otherwise a filtered or reordered view would select
// the wrong price.
void select(PriceListTab& tab, const std::string& price_id) {
    const int source = tab.model().find_id(price_id);
    // A failed `ASSERT` inside a void helper only returns from the helper, and the calling test
    // goes on without a selection.
    ASSERT_GE(source, 0);
    tab.table()->selectRow(tab.proxy().mapFromSource(tab.model().index(source, 0)).row());
}

// Reads the source model directly, so the row numbers here ignore the search filter on the proxy.
QString cell(const PriceListTab& tab, int row, int column) {
    return tab.model().index(row, column).data().toString();
}

// Turns a handler for one dialog class into the seam's generic `QDialog` handler. The
// `dynamic_cast` checks that the expected dialog is the one that ran.
template <class Dialog>
std::function<int(QDialog&)> working(std::function<void(Dialog&)> work) {
    return [work](QDialog& d) {
        auto* dialog = dynamic_cast<Dialog*>(&d);
        // On a mismatch the test fails, and 0 is returned, which is `QDialog`'s Rejected code.
        if (!dialog) {
            ADD_FAILURE() << "another dialog ran: " << d.windowTitle().toStdString();
            return 0;
        }
        work(*dialog);
        // Returns what the dialog's own buttons decided: Accepted after a successful save, or
        // Rejected while a refusal keeps it open.
        return dialog->result();
    };
}

// What the planner does in the add dialog before pressing Save.
struct AddInput {
    // Matched against the type combo's item data, not its visible text, through `findData`.
    const char* type = "Material";
    int pick = -1;           // the list entry chosen first
    QString typed;           // then the field's text (set whole, or typed key by key)
    // When set, the line edit is cleared and the text is typed with key events, so the combo
    // reacts to each keystroke instead of receiving the whole text at once.
    bool key_by_key = false;
    double price = 12.5;
};

// Sets the type first, then the chosen entry, then the text. With a pick and no `key_by_key`, the
// text is left alone, so the entry's own text stays in the field. With both a pick and
// `key_by_key`, the picked entry is typed over and becomes stale.
void fill(AddPriceDialog& d, const AddInput& in) {
    // If no combo item carries the type, `findData` gives -1 and the type combo is left with no
    // selection.
    d.type_combo()->setCurrentIndex(d.type_combo()->findData(QString::fromLatin1(in.type)));
    if (in.pick >= 0) d.item_combo()->setCurrentIndex(in.pick);
    if (in.key_by_key) {
        d.item_combo()->lineEdit()->clear();
        QTest::keyClicks(d.item_combo()->lineEdit(), in.typed);
    } else if (in.pick < 0) {
        d.item_combo()->setEditText(in.typed);
    }
    d.fields().price->setValue(in.price);
}

// Copies the input into the handler, so the `AddInput` can be a temporary at the call site.
std::function<int(QDialog&)> add_and_save(const AddInput& in) {
    return working<AddPriceDialog>([in](AddPriceDialog& d) {
        fill(d, in);
        d.fields().save->click();
    });
}

}  // namespace

// ====================================================================== add

TEST(PriceListAdd, TypedTextsPriceTheRightItem) {
    // One scripted add per case, each on its own database: the typed or picked input, the item
    // expected to be priced (or none), the item count afterwards and the exact boxes shown.
    struct Case {
        const char* what;
        AddInput input;
        const char* priced_code;  // none: nothing priced
        const char* priced_name;
        long long items_after;
        std::vector<std::string> boxes;
    };
    // A plain add shows one success box. When the typed text matches no item, a creation box for
    // the new item comes first.
    const std::vector<std::string> added = {"Success: Uspešno"};
    const std::vector<std::string> created = {"Success: Materijal kreiran", "Success: Uspešno"};
    // The cases show the matching rules. An exact name, an exact code, the full entry text, or the
    // part after " - " picks an existing item, and a whole name containing " - " wins over
    // splitting it. A finished good's name typed under Material matches nothing, so a new material
    // M00003 is created. A price of 0 still creates the item, then refuses the price. Empty text
    // refuses without creating anything.
    const std::vector<Case> cases = {
        {"exact name", {.typed = "Steel"}, "M00001", "Steel", 3, added},
        {"exact code", {.typed = "M00001"}, "M00001", "Steel", 3, added},
        {"entry text typed", {.typed = "[M] M00001 - Steel"}, "M00001", "Steel", 3, added},
        {"entry chosen", {.pick = 0}, "M00001", "Steel", 3, added},
        {"another code before the name", {.typed = "X - Steel"}, "M00001", "Steel", 3, added},
        {"a name holding ' - '", {.typed = "Steel - Grade A"}, "M00002", "Steel - Grade A", 3, added},
        {"entry text of that name", {.typed = "[M] M00002 - Steel - Grade A"}, "M00002", "Steel - Grade A", 3, added},
        {"a finished good by name while the list holds materials", {.type = "FG", .typed = "Chair"}, "FG00001",
         "Chair", 3, added},
        {"a chosen entry under the other type prices that entry", {.type = "FG", .pick = 1}, "M00002",
         "Steel - Grade A", 3, added},
        {"a finished good's name under Material", {.typed = "Chair"}, "M00003", "Chair", 4, created},
        {"a new name", {.typed = "Aluminium"}, "M00003", "Aluminium", 4, created},
        {"a new finished good", {.type = "FG", .typed = "Table"}, "FG00002", "Table", 4,
         {"Success: Gotov Proizvod kreiran", "Success: Uspešno"}},
        {"a new name after ' - '", {.typed = "Q - Brass"}, "M00003", "Brass", 4, created},
        {"a new name with price 0", {.typed = "Aluminium", .price = 0}, nullptr, nullptr, 4,
         {"Success: Materijal kreiran", "Warning: Greška"}},
        {"a stale entry typed over key by key", {.pick = 0, .typed = "Aluminium", .key_by_key = true}, "M00003",
         "Aluminium", 4, created},
        {"nothing typed", {.typed = ""}, nullptr, nullptr, 3, {"Warning: Greška"}},
    };
    // Numbering the file names gives each case its own database, so rows from one case never reach
    // the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Database db = torva::testing::make_database("add_" + std::to_string(n++) + ".db");
        Items items(db);
        ScriptedDialogs dialogs;
        // The tab is built per case after the seeding, so its model starts from that case's empty
        // price list.
        PriceListTab tab(db);
        // The handler is queued before the click. The add button then opens the add dialog through
        // the seam, which runs the handler.
        dialogs.dialog(add_and_save(c.input));
        tab.add_button()->click();

        EXPECT_EQ(boxes(dialogs), c.boxes) << dialogs.describe();
        // 3 means no item was created; 4 means exactly one was.
        EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM materials")[0][0].as_int(), c.items_after);
        const auto rows = db.execute_query(
            "SELECT m.code, m.name, p.unit_price, p.sifra FROM price_list p JOIN materials m ON m.id = p.material_id");
        // A null `priced_code` means nothing was written and the tab's model stayed empty.
        if (!c.priced_code) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(tab.model().size(), 0);
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].as_text(), c.priced_code);
        EXPECT_EQ(rows[0][1].as_text(), c.priced_name);
        // 12.5 is the default price in `AddInput`.
        EXPECT_EQ(rows[0][2].as_double(), 12.5);
        // The price row's `sifra` column is expected to hold the priced item's code.
        EXPECT_EQ(rows[0][3].as_text(), c.priced_code);
        // The tab reloaded after the accepted dialog.
        ASSERT_EQ(tab.model().size(), 1);
        EXPECT_EQ(cell(tab, 0, PriceListModel::COL_CODE).toStdString(), c.priced_code);
    }
}

// A second material named "Steel" makes the name alone ambiguous. A code, an entry or the full
// entry text must then decide which item is priced.
TEST_F(PriceListTabTest, TwoItemsOfOneNameArePricedByTheCodeTypedAndANameAloneIsRefused) {
    // Seeded once for the whole test, so the item count stays at 4 across all the cases below.
    seed.material("M00003", "Steel");
    struct Case {
        const char* what;
        AddInput input;
        const char* priced_code;  // none: refused
    };
    // The third list entry is the second Steel, M00003, as the pick case expects. "X - Steel"
    // falls back to the name after the unknown code and is refused like the name alone.
    const std::vector<Case> cases = {
        {"entry text typed key by key", {.typed = "[M] M00003 - Steel", .key_by_key = true}, "M00003"},
        {"code and name typed key by key", {.typed = "M00003 - Steel", .key_by_key = true}, "M00003"},
        {"the other code typed", {.typed = "M00001 - Steel", .key_by_key = true}, "M00001"},
        {"the code alone", {.typed = "M00003", .key_by_key = true}, "M00003"},
        {"the second entry chosen", {.pick = 2}, "M00003"},
        {"the name alone", {.typed = "Steel", .key_by_key = true}, nullptr},
        {"the name after an unknown code", {.typed = "X - Steel"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing prices and the recorded boxes lets one fixture database serve every case. The
        // items stay.
        db.execute_update("DELETE FROM price_list");
        dialogs.clear_shown();
        PriceListTab tab(db);
        dialogs.dialog(add_and_save(c.input));
        tab.add_button()->click();
        EXPECT_EQ(item_count(), 4);  // nothing created
        const auto rows = prices();
        if (!c.priced_code) {
            EXPECT_TRUE(rows.empty());
            ASSERT_EQ(boxes(dialogs), std::vector<std::string>{"Warning: Greška"}) << dialogs.describe();
            // The refusal names every code that carries the name and asks for a pick or a code.
            EXPECT_EQ(dialogs.last().text, "Više artikala nosi naziv 'Steel': M00001, M00003.\n\nIzaberi artikal sa "
                                           "liste ili upiši njegovu šifru.");
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << dialogs.describe();
        EXPECT_EQ(rows[0]["code"].as_text(), c.priced_code);
        EXPECT_EQ(rows[0]["sifra"].as_text(), c.priced_code);
        ASSERT_EQ(boxes(dialogs), std::vector<std::string>{"Success: Uspešno"});
        EXPECT_TRUE(dialogs.last().text.startsWith(qs(std::string("Cena je dodata!\n\nMaterijal: ") + c.priced_code +
                                                      " - Steel\n")))
            << dialogs.describe();
    }
}

// Typing a new name creates the item first, then saves the price. The item gets its own defaults,
// while the dialog's unit goes only into the price row.
TEST_F(PriceListTabTest, AddCreatesTheItemThenShowsItsCodeAndStoresThePrice) {
    PriceListTab tab(db);
    dialogs.dialog(working<AddPriceDialog>([&](AddPriceDialog& d) {
        fill(d, {.typed = "Aluminium"});
        // The surrounding blanks are trimmed: "  kg " is stored in the price row as "kg".
        d.fields().unit->setText("  kg ");
        d.fields().valid_from->setDate(QDate(2025, 1, 1));
        d.fields().valid_to->setDate(QDate(2025, 12, 31));
        d.fields().save->click();
    }));
    tab.add_button()->click();
    // Three records: the add dialog's own run, the creation box and the success box.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).text, "Materijal je automatski kreiran!\n\nŠifra: M00003\nNaziv: Aluminium\n\nNastavite sa "
                                  "unosom cene.");
    // The success box shows the price followed by its unit, and both dates in yyyy-MM-dd form.
    EXPECT_EQ(dialogs.at(2).text, "Cena je dodata!\n\nMaterijal: M00003 - Aluminium\nCena: 12.5 kg\nVaži od: "
                                  "2025-01-01\nVaži do: 2025-12-31");
    const Row item = db.execute_query("SELECT * FROM materials WHERE code = 'M00003'").at(0);
    // The created item keeps "pcs" even though the price was entered in kg.
    EXPECT_EQ(item["unit"].as_text(), "pcs");
    EXPECT_EQ(item["type"].as_text(), "Material");
    const auto rows = prices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["uom"].as_text(), "kg");
    EXPECT_EQ(rows[0]["is_active"].as_int(), 1);
    // A new price row starts active with `row_version` 0.
    EXPECT_EQ(rows[0]["row_version"].as_int(), 0);
}

// The first save creates Aluminium and then refuses the zero price. The created item stays as the
// combo's current entry, so the second save prices it without creating another: the count is 4,
// not 5.
TEST_F(PriceListTabTest, AnItemCreatedBeforeARefusalStaysChosenForTheNextSave) {
    PriceListTab tab(db);
    dialogs.dialog(working<AddPriceDialog>([&](AddPriceDialog& d) {
        fill(d, {.typed = "Aluminium", .price = 0});
        d.fields().save->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(d.item_combo()->currentText(), "[M] M00003 - Aluminium");
        d.fields().price->setValue(3.0);
        d.fields().save->click();
    }));
    tab.add_button()->click();
    // Record 0 is the dialog run, 1 the creation box and 2 this refusal.
    EXPECT_EQ(dialogs.at(2).text, "Cena mora biti veća od 0!");
    EXPECT_EQ(item_count(), 4);
    const auto rows = prices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["code"].as_text(), "M00003");
    EXPECT_EQ(rows[0]["unit_price"].as_double(), 3.0);
}

// The unit may be at most 20 characters, and a blank unit falls back to "pcs". An end date before
// the start is refused. The date field's minimum stands for an open end, which is stored as NULL.
TEST_F(PriceListTabTest, AddChecksUnitAndDatesAndStoresAnOpenEndAsNull) {
    const QDate today = QDate::currentDate();
    struct Case {
        const char* what;
        QString unit;
        QDate from;
        std::optional<QDate> to;  // none: the lowest date ("Bez ograničenja")
        const char* refusal;      // none: saved
        const char* stored_uom;
        std::optional<std::string> stored_to;
    };
    const std::vector<Case> cases = {
        {"20 characters", QString(20, 'u'), today, today, nullptr, "uuuuuuuuuuuuuuuuuuuu", today.toString("yyyy-MM-dd").toStdString()},
        {"21 characters", QString(21, 'u'), today, today, "Jedinica ne može biti duža od 20 karaktera!"},
        {"blank unit", "   ", today, today.addDays(1), nullptr, "pcs", today.addDays(1).toString("yyyy-MM-dd").toStdString()},
        {"end before start", "pcs", today, today.addDays(-1), "Datum 'Važi do' ne može biti pre datuma 'Važi od'!"},
        {"open end", "pcs", today.addYears(30), std::nullopt, nullptr, "pcs", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.execute_update("DELETE FROM price_list");
        dialogs.clear_shown();
        // The dialog is built directly rather than through the tab, so no dialog run is recorded
        // and the single record is its one box.
        AddPriceDialog dialog(db);
        fill(dialog, {.typed = "Steel"});
        dialog.fields().unit->setText(c.unit);
        dialog.fields().valid_from->setDate(c.from);
        // Setting the field to its minimum date selects the open end. `QDateEdit` shows its
        // special value text when its value equals the minimum.
        dialog.fields().valid_to->setDate(c.to ? *c.to : dialog.fields().valid_to->minimumDate());
        if (!c.to) {
            EXPECT_EQ(dialog.fields().valid_to->text(), "Bez ograničenja");
        }
        dialog.fields().save->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        if (c.refusal) {
            EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
            EXPECT_EQ(dialogs.last().text, c.refusal);
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 0);
            continue;
        }
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const auto rows = prices();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["uom"].as_text(), c.stored_uom);
        EXPECT_EQ(rows[0]["valid_to"].as_opt_text(), c.stored_to);
        if (!c.to) {
            EXPECT_TRUE(dialogs.last().text.endsWith("Važi do: Neograničeno")) << dialogs.describe();
        }
    }
}

// Under Material only the two materials are listed, and none is preselected. The price starts at
// 0, the unit at "pcs", and the dates at today and ten years ahead.
TEST_F(PriceListTabTest, AddDialogOpensWithItsDefaults) {
    AddPriceDialog dialog(db);
    EXPECT_EQ(dialog.windowTitle(), "Dodaj Cenu");
    EXPECT_EQ(dialog.type_combo()->currentData().toString(), "Material");
    ASSERT_EQ(dialog.item_combo()->count(), 2);
    EXPECT_EQ(dialog.item_combo()->itemText(1), "[M] M00002 - Steel - Grade A");
    EXPECT_EQ(dialog.item_combo()->itemData(1).toString().toStdString(), items.grade_a);
    EXPECT_EQ(dialog.item_combo()->currentIndex(), -1);
    EXPECT_EQ(dialog.fields().price->value(), 0.0);
    EXPECT_EQ(dialog.fields().price->suffix(), " RSD");
    EXPECT_EQ(dialog.fields().unit->text(), "pcs");
    EXPECT_EQ(dialog.fields().valid_from->date(), QDate::currentDate());
    EXPECT_EQ(dialog.fields().valid_to->date(), QDate::currentDate().addYears(10));
    // The default end is a real date: the row written shows it.
    fill(dialog, {.typed = "Steel"});
    dialog.fields().save->click();
    EXPECT_EQ(prices().at(0)["valid_to"].as_text(), QDate::currentDate().addYears(10).toString("yyyy-MM-dd").toStdString());
}

// The item is deleted after it was picked. Save looks it up again, refuses, and writes no price.
TEST_F(PriceListTabTest, AddOfAChosenItemThatIsGoneIsRefused) {
    AddPriceDialog dialog(db);
    fill(dialog, {.pick = 0});
    db.execute_update("DELETE FROM materials WHERE id = ?", {items.steel});
    dialog.fields().save->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().text, "Artikal nije pronađen!");
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 0);
}

TEST_F(PriceListTabTest, AddUnderASecondCopysLockShowsTheUnexpectedErrorAndStaysOpen) {
    // A 50 ms busy timeout makes the write give up quickly while the second connection holds the
    // lock.
    db.busy_timeout_ms = 50;
    AddPriceDialog dialog(db);
    fill(dialog, {.typed = "Steel"});
    {
        // The lock ends with this block, before the checks below run their own queries.
        SecondCopyLock lock(db);
        dialog.fields().save->click();
    }
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    // The add path reports the lock with the error title "Nepredviđena Greška" and the driver's
    // message. The dialog stays open and unsaved.
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Nepredviđena Greška");
    EXPECT_TRUE(dialogs.last().text.contains("database is locked"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 0);
}

// A second price with a later start leaves the first one active. `price_of_day` then gives 10 on
// 2025-05-31 and 11 from 2025-06-01.
TEST_F(PriceListTabTest, ALaterSecondPriceLeavesBothActiveAndGovernsFromItsStart) {
    seed.price(items.steel, 10, "2025-01-01");
    AddPriceDialog dialog(db);
    fill(dialog, {.typed = "Steel", .price = 11});
    dialog.fields().valid_from->setDate(QDate(2025, 6, 1));
    dialog.fields().save->click();
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list WHERE is_active = 1"), 2);
    PricingService pricing(db);
    EXPECT_EQ(pricing.price_of_day(items.steel, "2025-05-31"), 10.0);
    EXPECT_EQ(pricing.price_of_day(items.steel, "2025-06-01"), 11.0);
}

// `create_new_material` splits an entry text such as "[M] M00077 - Zinc" into the code and name it
// pre-fills. It returns the new item's id, or nothing when the dialog is not saved.
TEST_F(PriceListTabTest, MaterialCreationFromTheAddDialogAnswersTheCreatedItem) {
    AddPriceDialog add(db);
    dialogs.dialog(working<CreateMaterialDialog>([](CreateMaterialDialog& d) {
        EXPECT_EQ(d.code_edit()->text(), "M00077");
        EXPECT_EQ(d.name_edit()->text(), "Zinc");
        d.save_button()->click();
    }));
    const auto id = add.create_new_material("[M] M00077 - Zinc");
    ASSERT_TRUE(id);
    EXPECT_EQ(db.execute_query("SELECT code FROM materials WHERE id = ?", {*id}).at(0)[0].as_text(), "M00077");
    // Cancelled: nothing.
    dialogs.dialog([](QDialog& d) { return d.result(); });
    EXPECT_FALSE(add.create_new_material("Tin"));
}

// ====================================================================== material creation dialog

TEST_F(PriceListTabTest, MaterialDialogProposesTheNextMaterialCodeWhateverTheType) {
    // The proposed code continues the material numbering, M00003, even though FG is chosen before
    // saving. The name " Table " is trimmed in the stored item and in the box.
    CreateMaterialDialog first(db);
    EXPECT_EQ(first.windowTitle(), "Kreiraj Novi Materijal");
    EXPECT_EQ(first.code_edit()->text(), "M00003");
    EXPECT_EQ(first.unit_edit()->text(), "pcs");
    EXPECT_EQ(first.type_combo()->currentText(), "Material");
    first.name_edit()->setText(" Table ");
    first.type_combo()->setCurrentText("FG");
    first.save_button()->click();
    EXPECT_EQ(first.result(), QDialog::Accepted);
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text, "Materijal 'M00003 - Table' je kreiran!");
    EXPECT_EQ(db.execute_query("SELECT type FROM materials WHERE code = 'M00003'").at(0)[0].as_text(), "FG");

    // A cleared code is drawn for the chosen type.
    CreateMaterialDialog second(db);
    second.code_edit()->clear();
    second.name_edit()->setText("Bench");
    second.type_combo()->setCurrentText("FG");
    second.save_button()->click();
    EXPECT_EQ(second.created()->code, "FG00002");

    // A code and name passed in replace the proposed values.
    CreateMaterialDialog given(db, "X-1", "Lamp");
    EXPECT_EQ(given.code_edit()->text(), "X-1");
    EXPECT_EQ(given.name_edit()->text(), "Lamp");
}

// A blank name is refused. The code is trimmed before the duplicate check, which is why the
// refusal names 'M00001' without blanks. A blank unit is stored as "pcs".
TEST_F(PriceListTabTest, MaterialDialogRefusalsKeepItOpen) {
    struct Case {
        QString code, name, unit;
        const char* box;  // the warning; none: created
        const char* stored_unit;
    };
    const std::vector<Case> cases = {
        {"M00050", "  ", "pcs", "Naziv je obavezan!"},
        {" M00001 ", "Iron", "pcs", "Šifra 'M00001' već postoji!"},
        {"M00051", "Iron", "  ", nullptr, "pcs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        dialogs.clear_shown();
        const long long before = item_count();
        CreateMaterialDialog dialog(db);
        dialog.code_edit()->setText(c.code);
        dialog.name_edit()->setText(c.name);
        dialog.unit_edit()->setText(c.unit);
        dialog.save_button()->click();
        ASSERT_EQ(dialogs.count(), 1);
        if (c.box) {
            EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
            EXPECT_EQ(dialogs.last().title, "Greška");
            EXPECT_EQ(dialogs.last().text, c.box);
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            // After a refusal the dialog keeps the code exactly as typed, blanks included.
            EXPECT_EQ(dialog.code_edit()->text(), c.code);
            EXPECT_EQ(item_count(), before);
        } else {
            EXPECT_EQ(db.execute_query("SELECT unit FROM materials WHERE code = ?", {ss(c.code)}).at(0)[0].as_text(),
                      c.stored_unit);
        }
    }
}

TEST_F(PriceListTabTest, MaterialDialogInsertUnderASecondCopysLockShowsTheBox) {
    // The short busy timeout lets the insert fail fast under the second connection's lock.
    db.busy_timeout_ms = 50;
    CreateMaterialDialog dialog(db);
    dialog.name_edit()->setText("Iron");
    {
        SecondCopyLock lock(db);
        dialog.save_button()->click();
    }
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri kreiranju materijala:\n")) << dialogs.describe();
    EXPECT_TRUE(dialogs.last().text.contains("database is locked"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(item_count(), 3);
    // Besides the box, the failure goes to the log under the test directory, naming the item and
    // the error class.
    const std::string log = torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log");
    EXPECT_NE(log.find("Error creating item Iron"), std::string::npos);
    EXPECT_NE(log.find("OperationalError"), std::string::npos);
}

// ====================================================================== edit

TEST_F(PriceListTabTest, EditAfterASecondCopyChangedOrDeletedTheRowWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(const Database& other, const std::string& id)> meanwhile;
    };
    const std::vector<Case> cases = {
        {"changed", [](const Database& other, const std::string& id) {
             // Writes through the second database object with version 0, the version the dialog
             // loaded.
             other.update_record("price_list", id, {{"uom", "kg"}}, 0);
         }},
        {"deleted", [](const Database& other, const std::string& id) {
             other.execute_update("DELETE FROM price_list WHERE id = ?", {id});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = seed.price(items.steel, 10, "2025-01-01");
        PriceListTab tab(db);
        dialogs.clear_shown();
        select(tab, id);
        dialogs.dialog(working<EditPriceDialog>([&](EditPriceDialog& d) {
            d.fields().price->setValue(20);
            Database other(db.db_path);
            c.meanwhile(other, id);
            d.fields().save->click();
        }));
        tab.edit_button()->click();
        ASSERT_EQ(boxes(dialogs), std::vector<std::string>{"Warning: Podaci su izmenjeni"}) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text,
                  "Cena je izmenjena od strane drugog korisnika.\n\nMolimo osvežite podatke i pokušajte ponovo.");
        const auto rows = db.execute_query("SELECT unit_price FROM price_list WHERE id = ?", {id});
        // In the deleted case no row is left, so only the changed case checks that the price is
        // still 10.
        if (!rows.empty()) {
            EXPECT_EQ(rows[0][0].as_double(), 10);
        }
        db.execute_update("DELETE FROM price_list");
    }
}

// Stored prices the spin box cannot represent (0.125 needs more decimals, 1500000 is written out
// whole) are shown as stored and the field is marked. Saving only a new unit keeps the stored
// price exactly, keeps the NULL end, and raises `row_version` from 0 to 1.
TEST_F(PriceListTabTest, EditOfTheUnitAloneKeepsAnOpenEndAndPricesTheFieldCannotHold) {
    struct Case {
        double stored;
        const char* shown;  // whole, never rounded or clamped to the field
        const char* price_text;
    };
    // The box renders the price from the stored double, so 1500000 appears there as "1500000.0",
    // while the field text shows "1500000.00".
    for (const Case& c : {Case{0.125, "0.125", "0.125"}, Case{1500000, "1500000.00", "1500000.0"}}) {
        SCOPED_TRACE(c.price_text);
        const std::string id = seed.price(items.steel, c.stored, "2025-01-01");
        PriceListTab tab(db);
        dialogs.clear_shown();
        select(tab, id);
        dialogs.dialog(working<EditPriceDialog>([&](EditPriceDialog& d) {
            EXPECT_EQ(d.item_label()->text(), "M00001 - Steel");
            EXPECT_EQ(d.fields().price->text(), QString::fromLatin1(c.shown) + " RSD");
            EXPECT_TRUE(d.fields().price->property("unreadable").toBool());  // marked
            EXPECT_EQ(d.fields().valid_to->text(), "Bez ograničenja");
            d.fields().unit->setText("kg");
            d.fields().save->click();
        }));
        tab.edit_button()->click();
        ASSERT_EQ(boxes(dialogs), std::vector<std::string>{"Success: Uspešno"}) << dialogs.describe();
        EXPECT_EQ(dialogs.last().text, QString("Cena je izmenjena!\n\nMaterijal: M00001 - Steel\nCena: %1 kg\nVaži od: "
                                               "2025-01-01\nVaži do: Neograničeno")
                                           .arg(c.price_text));
        const Row row = price(id);
        EXPECT_EQ(row["unit_price"].as_double(), c.stored);
        EXPECT_EQ(row["uom"].as_text(), "kg");
        EXPECT_TRUE(row["valid_to"].is_null());
        EXPECT_EQ(row["row_version"].as_int(), 1);
        // The tab reloaded after the edit, so its model already carries the new unit.
        EXPECT_EQ(tab.model().row_at(tab.model().find_id(id)).uom, "kg");
        db.execute_update("DELETE FROM price_list");
    }
}

// Impossible dates stored in one column block saving, with a warning quoting the stored text,
// until that field is set to a real date. The next save then writes the new date.
TEST_F(PriceListTabTest, EditRefusesStoredDatesThatAreNoDatesUntilTheyAreSet) {
    struct Case {
        const char* column;
        const char* stored;
        QDate set;
    };
    for (const Case& c : {Case{"valid_from", "2024-02-30", QDate(2024, 2, 28)},
                          Case{"valid_to", "2025-13-01", QDate(2025, 12, 1)}}) {
        SCOPED_TRACE(c.column);
        const std::string id = seed.price(items.steel, 10, "2024-01-01", "2025-06-30");
        // The column name comes from the fixed cases above and is joined into the statement text;
        // the value is bound.
        db.execute_update(std::string("UPDATE price_list SET ") + c.column + " = ? WHERE id = ?", {c.stored, id});
        auto loaded = PriceListService(db).load_for_edit(id);
        ASSERT_TRUE(loaded);
        dialogs.clear_shown();
        EditPriceDialog dialog(db, *loaded);
        // The field for the column under test. The other date stays as loaded and valid.
        QDateEdit* field = std::string(c.column) == "valid_from" ? dialog.fields().valid_from : dialog.fields().valid_to;
        dialog.fields().save->click();
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_TRUE(dialogs.last().text.contains(c.stored)) << dialogs.describe();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(price(id)[c.column].as_text(), c.stored);

        field->setDate(c.set);
        dialog.fields().save->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialogs.describe();
        EXPECT_EQ(price(id)[c.column].as_text(), c.set.toString("yyyy-MM-dd").toStdString());
        db.execute_update("DELETE FROM price_list");
    }
}

// A changed end before the start is refused and the stored end is kept. Setting the field to its
// minimum then stores NULL and leaves the price at 10.
TEST_F(PriceListTabTest, EditChecksTheChangedDatesAndTheLowestEndStoresNull) {
    const std::string id = seed.price(items.steel, 10, "2025-01-01", "2025-12-31");
    auto loaded = PriceListService(db).load_for_edit(id);
    EditPriceDialog dialog(db, *loaded);
    EXPECT_EQ(dialog.fields().valid_to->date(), QDate(2025, 12, 31));
    dialog.fields().valid_to->setDate(QDate(2024, 12, 31));
    dialog.fields().save->click();
    EXPECT_EQ(dialogs.last().text, "Datum 'Važi do' ne može biti pre datuma 'Važi od'!");
    EXPECT_EQ(price(id)["valid_to"].as_text(), "2025-12-31");

    dialog.fields().valid_to->setDate(dialog.fields().valid_to->minimumDate());
    dialog.fields().save->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(price(id)["valid_to"].is_null());
    EXPECT_EQ(price(id)["unit_price"].as_double(), 10);
}

TEST_F(PriceListTabTest, EditUnderALastingLockShowsTheLockedBoxAndStaysOpen) {
    db.busy_timeout_ms = 20;
    // Zero delay scale lets the retries run without waiting, so the test finishes quickly under
    // the lasting lock.
    ScopedRetrySettings quick({.delay_scale = 0.0});
    const std::string id = seed.price(items.steel, 10, "2025-01-01");
    EditPriceDialog dialog(db, *PriceListService(db).load_for_edit(id));
    dialog.fields().price->setValue(11);
    {
        SecondCopyLock lock(db);
        dialog.fields().save->click();
    }
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    // The edit path reports the lock with the "Baza je zaključana" title, and the dialog stays
    // open with the price unchanged.
    EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(price(id)["unit_price"].as_double(), 10);
}

// With no selection the edit button only warns. With a selected row deleted behind the tab, it
// warns that the price is missing, and no edit dialog runs: the count is 2, with no dialog run.
TEST_F(PriceListTabTest, EditOpensOnlyForASelectedRowThatStillExists) {
    const std::string id = seed.price(items.steel, 10, "2025-01-01");
    PriceListTab tab(db);
    tab.edit_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().text, "Izaberi cenu za izmenu!");

    select(tab, id);
    db.execute_update("DELETE FROM price_list WHERE id = ?", {id});
    tab.edit_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().text, "Cena nije pronađena!");
}

// The view must be shown and exposed before `visualRect` and the mouse events give real positions.
// The unit cell is used, so any cell of the row opens that row's edit dialog.
TEST_F(PriceListTabTest, DoubleClickOnAnyCellEditsThatRow) {
    seed.price(items.steel, 10, "2025-01-01");
    const std::string id = seed.price(items.grade_a, 20, "2025-01-01");
    PriceListTab tab(db);
    tab.resize(900, 400);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    QString label;
    dialogs.dialog(working<EditPriceDialog>([&](EditPriceDialog& d) { label = d.item_label()->text(); }));
    // The click point is taken from the proxy index of the source row, because the view shows the
    // proxy.
    const QModelIndex index = tab.proxy().mapFromSource(tab.model().index(tab.model().find_id(id), PriceListModel::COL_UNIT));
    const QPoint at = tab.table()->visualRect(index).center();
    // A real double-click: the press that selects the row, then the double-click.
    QTest::mouseClick(tab.table()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tab.table()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(label, "M00002 - Steel - Grade A") << dialogs.describe();
}

// ====================================================================== delete

TEST_F(PriceListTabTest, DeleteAsksThenDeletesTheSelectedRow) {
    const std::string id = seed.price(items.steel, 10, "2025-01-01");
    const std::string other = seed.price(items.chair, 99, "2025-01-01");
    PriceListTab tab(db);
    tab.delete_button()->click();
    EXPECT_EQ(dialogs.last().text, "Izaberi cenu za brisanje!");

    select(tab, id);
    // Queues the answer to the next confirmation box.
    dialogs.no();
    tab.delete_button()->click();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Confirm);
    EXPECT_EQ(dialogs.last().title, "Potvrda brisanja");
    EXPECT_EQ(dialogs.last().text, "Da li ste sigurni da želite da obrišete cenu za:\nM00001 - Steel?");
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 2);

    dialogs.yes();
    tab.delete_button()->click();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text, "Cena je obrisana!\n\nMaterijal: M00001 - Steel");
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 1);
    ASSERT_EQ(tab.model().size(), 1);
    EXPECT_EQ(tab.model().row_at(0).id, other);
}

// The confirmation comes first. The row is then found missing, a warning follows, and the model
// reloads to empty.
TEST_F(PriceListTabTest, DeleteOfARowThatIsGoneSaysSoAndReloads) {
    const std::string id = seed.price(items.steel, 10, "2025-01-01");
    PriceListTab tab(db);
    select(tab, id);
    db.execute_update("DELETE FROM price_list WHERE id = ?", {id});
    dialogs.yes();
    tab.delete_button()->click();
    ASSERT_EQ(boxes(dialogs), (std::vector<std::string>{"Confirm: Potvrda brisanja", "Warning: Greška"}));
    EXPECT_EQ(dialogs.last().text, "Cena nije pronađena!");
    EXPECT_EQ(tab.model().size(), 0);
}

// Under the second connection's lock the delete shows the locked box, and both the stored row and
// the model's row remain.
TEST_F(PriceListTabTest, DeleteUnderASecondCopysLockKeepsTheRow) {
    db.busy_timeout_ms = 50;
    const std::string id = seed.price(items.steel, 10, "2025-01-01");
    PriceListTab tab(db);
    select(tab, id);
    dialogs.yes();
    {
        SecondCopyLock lock(db);
        tab.delete_button()->click();
    }
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Baza je zaključana");
    EXPECT_EQ(dialogs.last().text, "Baza podataka je zaključana.\n\nMolimo sačekajte trenutak i pokušajte ponovo.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_list"), 1);
    EXPECT_EQ(tab.model().size(), 1);
}

// ====================================================================== the table

TEST_F(PriceListTabTest, ShowsTheStoredRowsByCodeThenLatestStart) {
    seed.price(items.chair, 1234.5, "2025-02-01", "2026-01-31");
    seed.price(items.steel, 10, "2024-01-01", "2024-12-31", false);
    seed.price(items.steel, 12, "2025-01-01", std::nullopt, true, std::nullopt, "kg");
    PriceListTab tab(db);
    const auto& model = tab.model();
    EXPECT_EQ(model.headers(), QStringList({"Šifra", "Naziv", "Cena", "Jedinica", "Važi od", "Važi do", "Aktivna"}));
    ASSERT_EQ(model.size(), 3);
    auto texts = [&](int row) {
        QStringList out;
        for (int c = 0; c < model.columnCount(); ++c) out << cell(tab, row, c);
        return out;
    };
    // Prices are formatted with the currency and thousands separators, an open end reads "Bez
    // ograničenja", and the active flag reads "Da" or "Ne".
    EXPECT_EQ(texts(0), QStringList({"FG00001", "Chair", "RSD 1,234.50", "pcs", "2025-02-01", "2026-01-31", "Da"}));
    EXPECT_EQ(texts(1), QStringList({"M00001", "Steel", "RSD 12.00", "kg", "2025-01-01", "Bez ograničenja", "Da"}));
    EXPECT_EQ(texts(2), QStringList({"M00001", "Steel", "RSD 10.00", "pcs", "2024-01-01", "2024-12-31", "Ne"}));
    auto colour = [&](int row) {
        return qvariant_cast<QBrush>(model.index(row, PriceListModel::COL_ACTIVE).data(Qt::ForegroundRole)).color();
    };
    // The active column's foreground is dark green for active rows and red for inactive ones.
    EXPECT_EQ(colour(0), QColor(Qt::darkGreen));
    EXPECT_EQ(colour(2), QColor(Qt::red));
    // `ExportRole` gives the raw number behind the formatted price text.
    EXPECT_EQ(model.index(1, PriceListModel::COL_PRICE).data(ExportRole).toDouble(), 12.0);
    EXPECT_EQ(tab.table()->model()->columnCount(), 7);
    EXPECT_FALSE(tab.table()->isSortingEnabled());
}

// Each search term is matched against the row's cell texts joined with blanks, ignoring case,
// after trimming the input. That lets a search run across adjacent cells. The filter text survives
// a refresh and is applied again to the reloaded rows.
TEST_F(PriceListTabTest, SearchRunsOverTheJoinedCellTextsAndSurvivesAReload) {
    seed.price(items.steel, 1234.5, "2025-01-01");
    seed.price(items.steel, 10, "2024-01-01", "2024-12-31", false);
    seed.price(items.grade_a, 20, "2025-01-01");
    seed.price(items.chair, 99, "2025-02-01", "2026-01-31");
    PriceListTab tab(db);
    struct Case {
        const char* text;
        int rows;
    };
    const std::vector<Case> cases = {
        {"", 4},
        {"00001 stee", 2},          // the end of a code, a blank and the start of the name
        {"STEEL", 3},               // case never matters
        {"1,234", 1},               // a piece of a formatted price
        {"rsd 20.00", 1},
        {"bez ograničenja", 2},     // an open end
        {"  chair  ", 1},           // trimmed
        {"ne", 1},                  // the inactive flag
        {"2024-12-31 ne", 1},       // across two cells
        {"fg00001 chair rsd 99.00 pcs 2025-02-01 2026-01-31 da", 1},
        {"zzz", 0},
    };
    for (const Case& c : cases) {
        tab.search_input()->setText(c.text);
        EXPECT_EQ(tab.table()->model()->rowCount(), c.rows) << '"' << c.text << '"';
    }
    // After the reload, "steel" matches the two Steel prices, Grade A and Steel wire: 4 of the 6
    // rows.
    tab.search_input()->setText("steel");
    seed.price(seed.material("M00003", "Steel wire"), 1, "2025-01-01");
    seed.price(seed.material("M00004", "Copper"), 1, "2025-01-01");
    tab.refresh_button()->click();
    EXPECT_EQ(tab.model().size(), 6);
    EXPECT_EQ(tab.table()->model()->rowCount(), 4);
    EXPECT_EQ(tab.search_input()->text(), "steel");
}

// Renders the tab and scans each row's active cell for a clearly green or red pixel. The active
// row must be green and not red, and the inactive row red.
TEST_F(PriceListTabTest, ActiveFlagShowsInItsColours) {
    seed.price(items.steel, 10, "2025-01-01");
    seed.price(items.grade_a, 20, "2025-01-01", std::nullopt, false);
    PriceListTab tab(db);
    tab.resize(1000, 500);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    const QImage image = tab.grab().toImage();
    ASSERT_FALSE(image.isNull());
    auto has_pixel = [&](int row, auto&& wanted) {
        QRect rect = tab.table()->visualRect(tab.table()->model()->index(row, PriceListModel::COL_ACTIVE));
        // Moves the cell rectangle from viewport to tab coordinates, then scales each point by the
        // image's device pixel ratio to read the grabbed pixels.
        rect.moveTopLeft(tab.table()->viewport()->mapTo(&tab, rect.topLeft()));
        const qreal ratio = image.devicePixelRatio();
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (wanted(QColor(image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio))))) return true;
        return false;
    };
    auto reddish = [](const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    auto greenish = [](const QColor& c) { return c.green() > 90 && c.red() < 60 && c.blue() < 60; };
    EXPECT_TRUE(has_pixel(0, greenish));
    EXPECT_FALSE(has_pixel(0, reddish));
    EXPECT_TRUE(has_pixel(1, reddish));
    // Saves the rendered image only when the environment names a directory.
    if (const char* keep = std::getenv("TORVA_SCREENSHOT_DIR"))
        image.save(QString::fromStdString((std::filesystem::path(keep) / "price_list_tab.png").string()), "PNG");
}

// ====================================================================== export and import

TEST_F(PriceListTabTest, ExportWritesEveryRowAndCountsThoseTheSearchHides) {
    seed.price(items.steel, 10, "2025-01-01");
    seed.price(items.chair, 99, "2025-01-01");
    PriceListTab tab(db);
    tab.search_input()->setText("chair");
    const std::string path = (torva::testing::test_dir() / "out.xlsx").string();
    // Queues the path that the save-file prompt returns.
    dialogs.file(path);
    tab.export_button()->click();
    ASSERT_EQ(dialogs.count(), 2);
    // The prompt's text holds the proposed file name, built from a date and a time.
    EXPECT_TRUE(std::regex_search(dialogs.at(0).text.toStdString(), std::regex(R"(/cenovnik_\d{8}_\d{6}\.xlsx$)")))
        << dialogs.at(0).text.toStdString();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().text.toStdString(), "Cenovnik je izvezen u:\n" + path + "\n\nUkupno 2 cena.");
    EXPECT_EQ(xlsx::read_first_sheet(path).rows.size(), 2u);
}

// An empty list leaves an empty table, and exporting it warns and writes no file.
TEST_F(PriceListTabTest, AnEmptyListShowsAnEmptyTableAndItsExportWritesNoFile) {
    PriceListTab tab(db);
    EXPECT_EQ(tab.model().size(), 0);
    const auto path = torva::testing::test_dir() / "empty.xlsx";
    dialogs.file(path.string());
    tab.export_button()->click();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri izvozu cenovnika!"));
    EXPECT_FALSE(std::filesystem::exists(path));
    // No file chosen: nothing happens.
    dialogs.clear_shown();
    tab.export_button()->click();
    // Only the file prompt is recorded: with no file chosen, no box follows.
    EXPECT_EQ(dialogs.count(), 1);
}

// Workbooks are built with a header row and text cells. A row without a code and with the price
// "abc" fails while the good rows import, giving a partial warning. A name alone imports Grade A.
// A file that is not a workbook warns and changes nothing.
TEST_F(PriceListTabTest, ImportTellsFullPartialAndFailedMergesApart) {
    const auto dir = torva::testing::test_dir();
    auto workbook = [&](const std::string& name, const std::vector<std::vector<std::string>>& rows) {
        const std::string path = (dir / name).string();
        xlsx::WorkbookWriter writer(path);
        const std::vector<std::string> headers = {"Sifra", "Naziv", "Cena", "Jedinica", "Vazi_od"};
        for (std::size_t c = 0; c < headers.size(); ++c) writer.write_text(0, static_cast<int>(c), headers[c]);
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c)
                writer.write_text(static_cast<int>(r + 1), static_cast<int>(c), rows[r][c]);
        writer.save();
        return path;
    };
    const std::string not_a_workbook = (dir / "prices.csv").string();
    std::ofstream(not_a_workbook) << "Sifra;Naziv;Cena\n";
    struct Case {
        const char* what;
        std::string path;
        DialogKind kind;
        const char* text_start;
        int rows_after;
    };
    const std::vector<Case> cases = {
        {"two good rows and a bad one",
         workbook("partial.xlsx", {{"M00001", "Steel", "10", "kg", "2025-01-01"},
                                   {"", "Steel - Grade A", "abc", "kg", "2025-01-01"},
                                   {"FG00001", "Chair", "99", "pcs", "2025-01-01"}}),
         DialogKind::Warning, "Cenovnik je delimično uvezen: 2 uvezeno, 1 sa greškom.", 2},
        {"all rows good", workbook("good.xlsx", {{"", "Steel - Grade A", "20", "kg", "2025-01-01"}}),
         DialogKind::Success, "Cenovnik je uvezen iz Excel fajla!", 3},
        {"no workbook", not_a_workbook, DialogKind::Warning, "Greška pri uvozu cenovnika!", 3},
    };
    // One tab serves all cases, so the model's row count grows from case to case: 2, then 3, and
    // still 3 after the failed import.
    PriceListTab tab(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear_shown();
        dialogs.file(c.path);
        tab.import_button()->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        // The first record is the open-file prompt, with its title and filter.
        EXPECT_EQ(dialogs.at(0).kind, DialogKind::ImportFile);
        EXPECT_EQ(dialogs.at(0).title, "Učitaj Cenovnik iz Excel");
        EXPECT_EQ(dialogs.at(0).filter, "Excel Files (*.xlsx);;All Files (*)");
        EXPECT_EQ(dialogs.last().kind, c.kind);
        EXPECT_TRUE(dialogs.last().text.startsWith(c.text_start)) << dialogs.describe();
        EXPECT_EQ(tab.model().size(), c.rows_after);
    }
}

// ====================================================================== main window

TEST(PriceListTabWindow, IsTheFirstTabOfTheMainWindow) {
    MainWindow window;
    ASSERT_NE(window.price_list_tab, nullptr);
    EXPECT_EQ(window.tab_widget->widget(0), window.price_list_tab);
    EXPECT_EQ(window.tab_widget->tabText(0), "💰 Cenovnik");
}
