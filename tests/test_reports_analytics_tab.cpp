// The reports tab's KPI and planner-analytics groups driven headless: their place in the
// frame, the KPI table and its export in the current language, the analytics filters, order,
// colours and export, and the failures of both exports.
#include <gtest/gtest.h>

#include <QDate>
#include <QHeaderView>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <utility>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/reports_tab.h"
#include "cell_pixels.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "test_env.h"
#include "widgets/ui_helpers.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::OrderSeed;
using torva::testing::PlantSeed;
using torva::testing::ScriptedDialogs;

namespace {

// Expected headers of the analytics table, in column order; the loop in the frame test compares
// them one by one with the model's horizontal header data.
const char* const kPlannerHeaders[] = {"WO #", "Pogon",         "Linija", "Proizvod", "Količina",      "% Završeno",
                                       "Preostalo", "Rok",      "% Rezervisano", "Status", "Datum završetka"};
// The exact text of the permission box; the locked-folder half of the failure test compares the
// shown text with it whole, blank line included.
const char* const kPermissionText =
    "Fajl je zaključan ili nemaš dozvolu za upis.\n\nZatvori Excel fajl ako je otvoren i pokušaj ponovo.";

// Builds a QString from UTF-8 bytes, so the expected texts with letters such as č, ž and š, and
// the emoji captions, compare against what the widgets show.
QString u(const char* s) { return QString::fromUtf8(s); }

// A folder nothing can be written into (for root: immutable); removed protection on scope end.
class LockedFolder {
public:
    // Creates the folder under the test directory; the constructor decides how to lock it by the
    // effective user id.
    LockedFolder() : path_(torva::testing::test_dir() / "locked") {
        std::filesystem::create_directory(path_);
        // A normal user keeps only read and execute on the folder, so it can be listed and entered
        // but no file can be created in it.
        if (geteuid() != 0) {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            locked_ = true;
        } else {
            // Root ignores mode bits, so the folder is marked immutable with chattr instead; if
            // that command fails, locked_ stays false and the caller skips the locked-folder half.
            locked_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
            root_ = true;
        }
    }
    // Undoes only what the constructor did, so the test directory can be cleaned up afterwards:
    // root clears the immutable flag, a normal user gets full owner rights back.
    ~LockedFolder() {
        if (!locked_) return;
        if (root_)
            (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
        else
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    // False when no way to lock was found; callers must check it before relying on a failing
    // write.
    bool locked() const { return locked_; }
    // Full path of a file inside the locked folder, for handing to the scripted file dialog.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    bool locked_ = false;
    bool root_ = false;
};

// Each test gets its own database and seeder; the tab is built only by open_tab, so tests seed
// first, and data stored later reaches the table only after a refresh, a filter change or an
// export that queries again.
class ReportsAnalyticsTabTest : public ::testing::Test {
protected:
    Database db = torva::testing::make_database();
    PlantSeed seed{db};
    std::unique_ptr<ReportsTab> tab;

    // Replaces any earlier tab, so a test can reopen it after changing the language.
    void open_tab() { tab = std::make_unique<ReportsTab>(db); }

    // Parses ISO dates into the two due-date editors; a date change alone re-filters the analytics
    // table, as the colour test shows by checking the row count without a click.
    void set_dates(const char* from, const char* to) {
        tab->due_from_edit()->setDate(QDate::fromString(from, Qt::ISODate));
        tab->due_to_edit()->setDate(QDate::fromString(to, Qt::ISODate));
    }
    // Selects the item with exactly this text; a missing text fails the assertion, which returns
    // only from this helper, so the calling test goes on with the old selection.
    static void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }
    // All item texts of a combo in list order, for comparing whole lists at once.
    static QStringList texts(const QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    // Work-order numbers of the analytics table in displayed order, which the tests compare as the
    // selection and its sort.
    QStringList listed_orders() const {
        QStringList out;
        const auto& m = tab->planner_model();
        for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, PlannerReportModel::COL_WO).data().toString();
        return out;
    }
    // Seeds one order with the given number, product and due date; without a plant or line it has
    // neither, and the defaults are 10 pieces, none finished and 0% reserved. Returns the seeder's
    // result for the order.
    std::string order(const char* number, const char* product, std::optional<std::string> due,
                      std::optional<std::string> plant = std::nullopt, std::optional<std::string> line = std::nullopt,
                      long long quantity = 10, long long finished = 0, double reserved = 0.0) {
        return seed.order({.product_code = product, .quantity = quantity, .due_date = due, .qty_finished = finished,
                           .order_number = number, .plant_id = plant, .line_id = line, .qty_reserved_pct = reserved});
    }
    // Reads the whole log file; tests search it with find, so entries from earlier steps of the
    // same test stay visible.
    std::string log_text() { return torva::testing::read_file(torva::testing::test_dir() / "logs" / "torva.log"); }
    // The colour of the foreground brush a model gives for a cell, which is how the analytics
    // model marks completion and reservation levels.
    static QColor colour(const QAbstractItemModel& model, int row, int col) {
        return qvariant_cast<QBrush>(model.index(row, col).data(Qt::ForegroundRole)).color();
    }
};

// ---------------------------------------------------------------- frame

TEST_F(ReportsAnalyticsTabTest, KpiAndAnalyticsGroupsJoinTheFrame) {
    // Sized and shown so the layouts assign real geometry; the positions compared below are only
    // meaningful after that.
    open_tab();
    tab->resize(1600, 1000);
    tab->show();

    // The KPI export closes the button row, left of the stretch.
    QPushButton* top = tab->export_kpi_button();
    // The KPI button in the top row carries the same caption and tool tip as the one inside the
    // KPI group.
    EXPECT_EQ(top->text(), "📤 Export KPI Excel");
    EXPECT_EQ(top->toolTip(), "Izvezi KPI pokazatelje u Excel");
    EXPECT_GT(top->x(), tab->export_costing_button()->x());
    EXPECT_EQ(top->y(), tab->export_costing_button()->y());
    // Ending more than 200 pixels before the right edge shows that empty stretch follows the
    // button row.
    EXPECT_LT(top->x() + top->width(), tab->width() - 200);

    // The column of groups: costing, KPIs, planner analytics.
    EXPECT_EQ(tab->kpi_group()->title(), "KPI Pokazatelji");
    EXPECT_EQ(tab->planner_group()->title(), "Analitika Planera Proizvodnje");
    // Groups stack top to bottom as costing, KPI, analytics, all starting at the same x.
    EXPECT_LT(tab->costing_group()->y(), tab->kpi_group()->y());
    EXPECT_LT(tab->kpi_group()->y(), tab->planner_group()->y());
    EXPECT_EQ(tab->kpi_group()->x(), tab->costing_group()->x());
    EXPECT_EQ(tab->planner_group()->x(), tab->costing_group()->x());

    const auto& kpis = tab->kpi_model();
    ASSERT_EQ(kpis.columnCount(), 3);
    const char* kpi_headers[] = {"Pokazatelj", "Vrednost", "Opis"};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(kpis.headerData(c, Qt::Horizontal).toString(), kpi_headers[c]);
    // Eighteen indicators; the first and the last name pin the row order.
    ASSERT_EQ(kpis.rowCount(), 18);
    EXPECT_EQ(kpis.index(0, 0).data().toString(), "Ukupan broj WO");
    EXPECT_EQ(kpis.index(17, 0).data().toString(), "Bruto marža %");

    const auto& planner = tab->planner_model();
    ASSERT_EQ(planner.columnCount(), 11);
    for (int c = 0; c < 11; ++c) EXPECT_EQ(planner.headerData(c, Qt::Horizontal).toString(), u(kPlannerHeaders[c]));
    // Both tables share the alternating rows, the stretched last column and the common table style
    // sheet.
    for (QTableView* t : {tab->kpi_table(), tab->planner_table()}) {
        EXPECT_TRUE(t->alternatingRowColors());
        EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
        EXPECT_EQ(t->styleSheet(), table_style_sheet());
    }

    // Each group's export button under its table, on the right.
    struct Lower {
        QPushButton* button;
        QGroupBox* group;
        QTableView* table;
        const char* caption;
        const char* tooltip;
    } lowers[] = {
        {tab->kpi_export_button(), tab->kpi_group(), tab->kpi_table(), "📤 Export KPI Excel",  // as the top-row button
         "Izvezi KPI pokazatelje u Excel"},
        {tab->planner_export_button(), tab->planner_group(), tab->planner_table(), "📤 Export Planer Excel",
         "Izvezi detalje iz Planera po filterima u Excel"},
    };
    // Each lower export button belongs to its group, sits below the table's top and starts right
    // of the table's middle.
    for (const Lower& l : lowers) {
        SCOPED_TRACE(l.caption);
        EXPECT_EQ(l.button->text(), u(l.caption));
        EXPECT_EQ(l.button->toolTip(), u(l.tooltip));
        EXPECT_EQ(l.button->parentWidget(), l.group);
        EXPECT_GT(l.button->y(), l.table->y());
        EXPECT_GT(l.button->x(), l.table->x() + l.table->width() / 2);
    }

    // The filters in reading order above the analytics table: the three lists in one row, the
    // two dates below them, each input right of its label.
    std::vector<QLabel*> labels;
    // Collects every label of the analytics group; the count check below guarantees there are no
    // other labels.
    for (QLabel* label : tab->planner_group()->findChildren<QLabel*>()) labels.push_back(label);
    // Sorting by vertical centre and then x gives reading order, so labels[i] pairs with inputs[i]
    // and label_texts[i].
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) {
        return std::pair(a->geometry().center().y(), a->x()) < std::pair(b->geometry().center().y(), b->x());
    });
    QWidget* inputs[] = {tab->plant_filter(), tab->line_filter(), tab->product_filter(), tab->due_from_edit(),
                         tab->due_to_edit()};
    const char* label_texts[] = {"Pogon:", "Linija:", "Proizvod:", "Rok od:", "do:"};
    ASSERT_EQ(labels.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(label_texts[i]);
        const QLabel* label = labels[static_cast<std::size_t>(i)];
        EXPECT_EQ(label->text(), u(label_texts[i]));
        EXPECT_GT(inputs[i]->x(), label->x());
        // A point one pixel inside the input's left edge, at the label's vertical centre, lies
        // inside the input, so the input shares the label's row.
        EXPECT_TRUE(inputs[i]->geometry().contains(QPoint(inputs[i]->x() + 1, label->geometry().center().y())));
        // Only an input followed by a label in the same row is checked against that label: indices
        // 0, 1 and 3. The product list (2) ends the first row, and the last date (4) has no label
        // after it.
        if (i != 2 && i < 4) EXPECT_LT(inputs[i]->x(), labels[static_cast<std::size_t>(i) + 1]->x());
        EXPECT_LT(inputs[i]->y(), tab->planner_table()->y());
    }
    // The date row begins below the middle of the product list, so it is a second row.
    EXPECT_GT(tab->due_from_edit()->y(), tab->product_filter()->y() + tab->product_filter()->height() / 2);
    EXPECT_EQ(tab->planner_filter_button()->text(), "🔍 Primeni filter");
    EXPECT_GT(tab->planner_filter_button()->x(), tab->due_to_edit()->x());
    // The filter button ends more than 100 pixels before the group's right edge, leaving room for
    // the stretch.
    EXPECT_LT(tab->planner_filter_button()->x() + tab->planner_filter_button()->width(),
              tab->planner_group()->width() - 100);  // a stretch follows

    // The range starts one calendar month back and ends today.
    const QDate today = QDate::currentDate();
    // addMonths(-1) is a calendar month back; Qt clamps an invalid day, so March 31 gives the last
    // day of February.
    EXPECT_EQ(tab->due_from_edit()->date(), today.addMonths(-1));
    EXPECT_EQ(tab->due_to_edit()->date(), today);
    EXPECT_TRUE(tab->due_from_edit()->calendarPopup());
    EXPECT_TRUE(tab->due_to_edit()->calendarPopup());
}

// ---------------------------------------------------------------- KPIs

TEST_F(ReportsAnalyticsTabTest, KpiTableShowsTheIndicatorsAndFollowsARefresh) {
    // One completed order: count 1 (row 0) and completion share 1 of 1 = 100.0% (row 3).
    seed.product("FG1", "Stolica");
    seed.order({.product_code = "FG1", .quantity = 16, .status = "Completed"});
    open_tab();
    const auto& kpis = tab->kpi_model();
    EXPECT_EQ(kpis.index(0, KpiTableModel::COL_VALUE).data().toString(), "1");
    EXPECT_EQ(kpis.index(3, KpiTableModel::COL_VALUE).data().toString(), "100.0%");
    // Fifteen more orders in the default status are added after the tab is built and appear only
    // after the refresh: 1 of 16 = 6.25%, shown with one decimal as "6.2%".
    for (int i = 0; i < 15; ++i) seed.order({.product_code = "FG1"});
    tab->refresh_button()->click();
    EXPECT_EQ(kpis.index(0, KpiTableModel::COL_VALUE).data().toString(), "16");
    EXPECT_EQ(kpis.index(3, KpiTableModel::COL_VALUE).data().toString(), "6.2%");
    EXPECT_EQ(kpis.index(3, KpiTableModel::COL_DESCRIPTION).data().toString(), "Procenat završenih WO od ukupnog broja");
    // calculate_kpis returns the indicators in the table's row order, so the value of each row
    // equals the value of the same index in the list.
    const auto shown = tab->calculate_kpis();
    ASSERT_EQ(kpis.rowCount(), 18);
    for (int r = 0; r < 18; ++r)
        EXPECT_EQ(kpis.index(r, KpiTableModel::COL_VALUE).data().toString().toStdString(),
                  shown[static_cast<std::size_t>(r)].value);
}

TEST_F(ReportsAnalyticsTabTest, KpiExportWritesTheShownTextsUnderTheCaptionsOfTheLanguage) {
    // The captions are looked up under these keys; German has entries of its own (or, while
    // the table has none, the fallbacks), English shows the Serbian fallbacks.
    const char* keys[] = {"reports_kpi_col_indicator", "reports_kpi_col_value", "reports_kpi_col_description"};
    const char* fallbacks[] = {"Pokazatelj", "Vrednost", "Opis"};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(KpiTableModel::CAPTIONS[c].key, keys[c]);
        EXPECT_EQ(KpiTableModel::CAPTIONS[c].fallback, fallbacks[c]);
    }
    seed.product("FG1", "Stolica");
    // One completed order of 3 pieces with a receipt of 1234.5 material cost gives the two fixed
    // values checked at the end, rows 13 and 10.
    const std::string wo = seed.order({.product_code = "FG1", .quantity = 3, .status = "Completed", .qty_finished = 3});
    seed.receipt({.wo_id = wo, .product_code = "FG1", .qty_produced = 3, .material_cost = 1234.5});

    struct Case {
        const char* language;
        bool group_button;
    } cases[] = {{"sr", false}, {"en", true}, {"de_de", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Set before open_tab so the tab is built in that language; captions are then computed
        // with t() in the same language.
        set_language(c.language);
        open_tab();
        std::vector<std::string> captions;
        for (int i = 0; i < 3; ++i) captions.push_back(t(keys[i], fallbacks[i]));
        // German may have its own entries, so only Serbian and English are held to the fixed
        // Serbian captions.
        if (std::string(c.language) != "de_de")
            EXPECT_EQ(captions, (std::vector<std::string>{"Pokazatelj", "Vrednost", "Opis"}));

        const std::string path = (torva::testing::test_dir() / (std::string("kpi_") + c.language + ".xlsx")).string();
        ScriptedDialogs dialogs;
        // Scripts the answer of the next file dialog, so the export writes to this path without
        // user input.
        dialogs.file(path);
        (c.group_button ? tab->kpi_export_button() : tab->export_kpi_button())->click();
        // Exactly two dialogs: the file dialog, whose text is the suggested path ending in
        // kpi_indicators.xlsx, then the success box.
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
        EXPECT_TRUE(dialogs.at(0).text.endsWith("/kpi_indicators.xlsx")) << dialogs.describe();
        EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
        EXPECT_EQ(dialogs.at(1).text.toStdString(),
                  t("reports_kpi_export_success", "KPI pokazatelji su izvezeni u:\n{file_path}", {{"file_path", path}}));
        if (std::string(c.language) == "en")
            EXPECT_EQ(dialogs.at(1).text.toStdString(), "KPI pokazatelji su izvezeni u:\n" + path);
        EXPECT_NE(log_text().find("Exported KPI indicators to " + path), std::string::npos);

        // Reads back the written workbook: the headers are the captions of the language, and every
        // cell is text equal to what the table shows, so the export writes display strings rather
        // than numbers.
        const xlsx::Sheet sheet = xlsx::read_first_sheet(path);
        EXPECT_EQ(sheet.header_texts, captions);
        ASSERT_EQ(sheet.rows.size(), 18u);
        const auto& shown = tab->kpi_model();
        for (int r = 0; r < 18; ++r)
            for (int col = 0; col < 3; ++col) {
                const xlsx::Cell& cell = sheet.rows[static_cast<std::size_t>(r)].at(static_cast<std::size_t>(col));
                EXPECT_TRUE(cell.is_text()) << r << "/" << col;
                EXPECT_EQ(cell.as_text(), shown.index(r, col).data().toString().toStdString()) << r << "/" << col;
            }
        // The material-cost row in full: currency, two decimals with a thousands comma and the
        // share of the total.
        EXPECT_EQ(sheet.rows[13].at(1).as_text(), "RSD 1,234.50 (100.0%)");
        EXPECT_EQ(sheet.rows[10].at(1).as_text(), "3 kom/WO");
    }
}

// Cancelling the file dialog ends the export: one dialog only, no log entry and no .xlsx file at
// the top level of the test directory.
TEST_F(ReportsAnalyticsTabTest, KpiExportCancelledWritesNothing) {
    open_tab();
    ScriptedDialogs dialogs;
    dialogs.cancel();
    tab->export_kpi_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
    EXPECT_EQ(log_text().find("Exported KPI"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(torva::testing::test_dir()))
        EXPECT_NE(entry.path().extension(), ".xlsx") << entry.path();
}

// The seeding gives the analytics export a planned order due in March 2025, so it gets past its
// no-data warning; the period and the completed order with a receipt give the other reports data
// of the same month.
TEST_F(ReportsAnalyticsTabTest, ExportFailuresShowThePermissionBoxOrTheGeneralError) {
    seed.product("FG1", "Stolica");
    order("WO-1", "FG1", "2025-03-10");
    seed.period(2025, 3, 100.0, 0.0);
    const std::string done = seed.order(
        {.product_code = "FG1", .status = "Completed", .qty_finished = 1, .actual_end_date = "2025-03-12"});
    seed.receipt({.wo_id = done, .product_code = "FG1", .qty_produced = 1, .material_cost = 5.0});
    open_tab();
    set_dates("2025-03-01", "2025-03-31");
    struct Case {
        const char* what;
        QPushButton* button;
        const char* log_name;
    } cases[] = {{"KPI", tab->export_kpi_button(), "KPI"},
                 {"analytics", tab->planner_export_button(), "planner analytics"},
                 {"costing", tab->export_costing_button(), "costing report"}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        // The folder "missing" does not exist, so writing fails with a general error rather than a
        // permission error.
        dialogs.file((torva::testing::test_dir() / "missing" / "out.xlsx").string());
        c.button->click();
        // The file dialog, then the error box; the log names each export by its own phrase.
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs.last().title, "Greška");
        EXPECT_TRUE(dialogs.last().text.startsWith("Greška pri export-u:\n")) << dialogs.describe();
        EXPECT_NE(log_text().find(std::string("Error exporting ") + c.log_name + ": "), std::string::npos);
    }

    LockedFolder locked;
    // Skipping here keeps the results of the first loop, which has already run.
    if (!locked.locked()) GTEST_SKIP() << "no way to make a folder unwritable here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        // The folder exists but cannot take new files, which the exports report with the
        // permission box.
        dialogs.file(locked.file("out.xlsx"));
        c.button->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
        EXPECT_EQ(dialogs.last().title, "Greška Dozvole");
        EXPECT_EQ(dialogs.last().text, u(kPermissionText));
        EXPECT_NE(log_text().find(std::string("Permission error while exporting ") + c.log_name + ": "),
                  std::string::npos);
        // A failed export leaves no file behind in the locked folder.
        EXPECT_FALSE(std::filesystem::exists(locked.file("out.xlsx")));
    }
}

// ---------------------------------------------------------------- analytics filters

TEST_F(ReportsAnalyticsTabTest, FilterListsFollowThePlantAndARefreshResetsThemButKeepsTheDates) {
    // Plants and lines are seeded out of name order, so the alphabetical lists below come from the
    // tab's queries, not from insertion order.
    const std::string beta = seed.production_plant("P2", "Beta");
    const std::string alfa = seed.production_plant("P1", "Alfa");
    const std::string a2 = seed.production_line(alfa, "L2", "Linija 2");
    const std::string a1 = seed.production_line(alfa, "L1", "Linija 1");
    const std::string b1 = seed.production_line(beta, "L1", "Linija 3");
    seed.product("FG1", "Stolica");
    seed.product("FG2", "Sto");
    order("WO-A1", "FG1", "2025-03-10", alfa, a1);
    order("WO-A2", "FG2", "2025-03-11", alfa, a2);
    order("WO-B1", "FG1", "2025-03-12", beta, b1);
    // A product code with no product record; the product list shows the bare code, sorted among
    // the names.
    order("WO-X", "FG-NOITEM", "2025-03-13");
    open_tab();
    set_dates("2025-03-01", "2025-03-31");

    // The first item of each list stands for all, with no item data; the others carry the id or
    // product code as data.
    EXPECT_EQ(texts(tab->plant_filter()), (QStringList{"Svi", "Alfa", "Beta"}));
    EXPECT_FALSE(tab->plant_filter()->itemData(0).isValid());
    EXPECT_EQ(tab->plant_filter()->itemData(1).toString().toStdString(), alfa);
    // With all plants, lines read "plant - line", sorted by plant and then by line name.
    EXPECT_EQ(texts(tab->line_filter()), (QStringList{"Sve", "Alfa - Linija 1", "Alfa - Linija 2", "Beta - Linija 3"}));
    EXPECT_EQ(texts(tab->product_filter()), (QStringList{"Svi", "FG-NOITEM", "Sto", "Stolica"}));
    EXPECT_EQ(tab->product_filter()->itemData(3).toString(), "FG1");
    EXPECT_EQ(listed_orders(), (QStringList{"WO-A1", "WO-A2", "WO-B1", "WO-X"}));

    // A line of all, then a plant: the lines become the plant's own, from "Sve".
    choose(tab->line_filter(), "Beta - Linija 3");
    EXPECT_EQ(listed_orders(), (QStringList{"WO-B1"}));
    choose(tab->plant_filter(), "Alfa");
    EXPECT_EQ(texts(tab->line_filter()), (QStringList{"Sve", "Linija 1", "Linija 2"}));
    EXPECT_EQ(tab->line_filter()->currentIndex(), 0);
    EXPECT_EQ(tab->line_filter()->itemData(2).toString().toStdString(), a2);
    EXPECT_EQ(listed_orders(), (QStringList{"WO-A1", "WO-A2"}));
    choose(tab->line_filter(), "Linija 2");
    EXPECT_EQ(listed_orders(), (QStringList{"WO-A2"}));
    choose(tab->line_filter(), "Sve");
    choose(tab->product_filter(), "Stolica");
    EXPECT_EQ(listed_orders(), (QStringList{"WO-A1"}));
    // Back to "Svi": every line again.
    choose(tab->plant_filter(), "Svi");
    EXPECT_EQ(tab->line_filter()->count(), 4);
    EXPECT_EQ(listed_orders(), (QStringList{"WO-A1", "WO-B1"}));

    // A refresh starts the three lists over and keeps the dates.
    choose(tab->plant_filter(), "Beta");
    set_dates("2025-03-12", "2025-03-20");
    tab->refresh_button()->click();
    EXPECT_EQ(tab->plant_filter()->currentIndex(), 0);
    EXPECT_EQ(tab->line_filter()->currentText(), "Sve");
    EXPECT_EQ(tab->line_filter()->count(), 4);
    EXPECT_EQ(tab->product_filter()->currentIndex(), 0);
    EXPECT_EQ(tab->due_from_edit()->date(), QDate(2025, 3, 12));
    EXPECT_EQ(tab->due_to_edit()->date(), QDate(2025, 3, 20));
    EXPECT_EQ(listed_orders(), (QStringList{"WO-B1", "WO-X"}));
}

TEST_F(ReportsAnalyticsTabTest, DatesAndProductCodesSelectExactlyTheirOrders) {
    // Codes with a quote and a percent sign, one a prefix of the other: "Kvaka" must match only
    // the code K'% exactly, not K'%2 as a prefix pattern would.
    seed.product("K'%", "Kvaka");
    seed.product("K'%2", "Kvaka 2");
    order("WO-END", "K'%", "2025-03-31");
    order("WO-AFTER", "K'%", "2025-04-01");
    order("WO-OTHER", "K'%2", "2025-03-15");
    // An order without a due date is never listed, whatever the range.
    order("WO-NODUE", "K'%", std::nullopt);
    open_tab();

    struct Case {
        const char* from;
        const char* to;
        const char* product;  // nullptr: "Svi"
        QStringList want;
    } cases[] = {
        {"2025-03-01", "2025-03-31", nullptr, {"WO-END", "WO-OTHER"}},
        {"2025-03-31", "2025-03-31", nullptr, {"WO-END"}},
        {"2025-04-01", "2025-04-30", nullptr, {"WO-AFTER"}},
        {"2025-04-01", "2025-03-31", nullptr, {}},
        {"2025-01-01", "2025-12-31", "Kvaka", {"WO-END", "WO-AFTER"}},
        {"2025-01-01", "2025-12-31", "Kvaka 2", {"WO-OTHER"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
        set_dates(c.from, c.to);
        // A null product selects "Svi", removing the product filter.
        choose(tab->product_filter(), c.product ? u(c.product) : u("Svi"));
        tab->planner_filter_button()->click();
        EXPECT_EQ(listed_orders(), c.want);
    }
}

// ---------------------------------------------------------------- analytics table

TEST_F(ReportsAnalyticsTabTest, OrdersWithoutPlantOrLineComeLastAndColoursFollowTheBounds) {
    const std::string alfa = seed.production_plant("P1", "Alfa");
    const std::string line = seed.production_line(alfa, "L1", "Linija 1");
    seed.product("FG1", "Stolica");
    struct Row {
        const char* number;
        bool plant, line;
        long long quantity, finished;
        double reserved;
        const char* completion;
        QColor completion_colour;
        const char* remaining;
        const char* reservation;
        QColor reservation_colour;
    };
    // Completion is green from 100%, yellow above 0 and red at 0; reservation is green from 90%,
    // yellow from 50% and red below. A quantity of 0 shows 0.0% in red.
    const QColor green(Qt::darkGreen), yellow(Qt::darkYellow), red(Qt::red);
    // Listed in this order: plant and line, plant without line, neither; then by due date.
    const Row rows[] = {
        {"WO-01", true, true, 1000, 1000, 90.0, "100.0%", green, "0", "90.0%", green},
        {"WO-02", true, true, 1000, 999, 89.9, "99.9%", yellow, "1", "89.9%", yellow},
        {"WO-03", true, true, 1000, 1, 50.0, "0.1%", yellow, "999", "50.0%", yellow},
        {"WO-04", true, false, 1000, 0, 49.9, "0.0%", red, "1000", "49.9%", red},
        {"WO-05", true, false, 0, 0, 0.0, "0.0%", red, "0", "0.0%", red},
        {"WO-06", false, false, 10, 12, 100.0, "120.0%", green, "0", "100.0%", green},
    };
    // Seeded in reverse so that the order comes from the statement.
    for (int i = 5; i >= 0; --i) {
        const Row& r = rows[i];
        char due[16];
        std::snprintf(due, sizeof due, "2025-03-%02d", 10 + i);
        order(r.number, "FG1", std::string(due), r.plant ? std::optional<std::string>(alfa) : std::nullopt,
              r.line ? std::optional<std::string>(line) : std::nullopt, r.quantity, r.finished, r.reserved);
    }
    // A completed order due on the 20th lies outside the range ending on the 19th, so six rows are
    // listed; the one-day range later selects only it.
    seed.order({.product_code = "FG1", .status = "Completed", .due_date = "2025-03-20", .order_number = "WO-07",
                .actual_end_date = "2025-03-19"});
    open_tab();
    set_dates("2025-03-01", "2025-03-19");

    const auto& m = tab->planner_model();
    ASSERT_EQ(m.rowCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.number);
        using C = PlannerReportModel;
        EXPECT_EQ(m.index(i, C::COL_WO).data().toString(), r.number);
        EXPECT_EQ(m.index(i, C::COL_PLANT).data().toString(), r.plant ? "Alfa" : "");
        EXPECT_EQ(m.index(i, C::COL_LINE).data().toString(), r.line ? "Linija 1" : "");
        EXPECT_EQ(m.index(i, C::COL_PRODUCT).data().toString(), "Stolica");
        EXPECT_EQ(m.index(i, C::COL_QTY).data().toString(), QString::number(r.quantity));
        EXPECT_EQ(m.index(i, C::COL_COMPLETION).data().toString(), r.completion);
        EXPECT_EQ(colour(m, i, C::COL_COMPLETION), r.completion_colour);
        EXPECT_EQ(m.index(i, C::COL_REMAINING).data().toString(), r.remaining);
        EXPECT_EQ(m.index(i, C::COL_DUE).data().toString().toStdString(), "2025-03-" + std::to_string(10 + i));
        EXPECT_EQ(m.index(i, C::COL_RESERVED).data().toString(), r.reservation);
        EXPECT_EQ(colour(m, i, C::COL_RESERVED), r.reservation_colour);
        EXPECT_EQ(m.index(i, C::COL_STATUS).data().toString(), "Planned");
        EXPECT_EQ(m.index(i, C::COL_END_DATE).data().toString(), "");
    }
    // Changing the dates alone re-runs the selection; the completed order shows its status and
    // actual end date.
    set_dates("2025-03-20", "2025-03-20");
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.index(0, PlannerReportModel::COL_STATUS).data().toString(), "Completed");
    EXPECT_EQ(m.index(0, PlannerReportModel::COL_END_DATE).data().toString(), "2025-03-19");

    // The colours reach the screen under the common table style.
    set_dates("2025-03-01", "2025-03-19");
    tab->resize(1600, 1200);
    tab->show();
    // Renders the shown tab; cell_has_pixel looks for a pixel of the wanted tint inside the cell's
    // area, so the model's colours must survive the common style sheet.
    const QImage image = tab->grab().toImage();
    ASSERT_FALSE(image.isNull());
    auto has_pixel = [&](int row, int col, bool (*wanted)(const QColor&)) {
        return torva::testing::cell_has_pixel(image, tab.get(), tab->planner_table(), m.index(row, col), wanted);
    };
    using torva::testing::greenish;
    using torva::testing::reddish;
    EXPECT_TRUE(has_pixel(0, PlannerReportModel::COL_COMPLETION, greenish));
    EXPECT_FALSE(has_pixel(0, PlannerReportModel::COL_COMPLETION, reddish));
    EXPECT_TRUE(has_pixel(3, PlannerReportModel::COL_COMPLETION, reddish));
    EXPECT_FALSE(has_pixel(3, PlannerReportModel::COL_COMPLETION, greenish));
}

// ---------------------------------------------------------------- analytics export

TEST_F(ReportsAnalyticsTabTest, AnalyticsExportWarnsFirstAndWritesTheSelectionAgainWithNumbers) {
    const std::string alfa = seed.production_plant("P1", "Alfa");
    const std::string line = seed.production_line(alfa, "L1", "Linija 1");
    seed.product("FG1", "Stolica");
    open_tab();
    set_dates("2025-03-01", "2025-03-31");

    // Nothing selected: the warning comes before any file dialog.
    {
        ScriptedDialogs dialogs;
        tab->planner_export_button()->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Upozorenje");
        EXPECT_EQ(dialogs.last().text, "Nema podataka za export! Proveri filtere.");
    }

    // Orders stored after the table was filled are exported too: the selection runs again.
    order("WO-1", "FG1", "2025-03-05", alfa, line, 3, 1, 12.5);
    seed.order({.product_code = "FG-NOITEM", .quantity = 7, .status = "Completed", .due_date = "2025-03-06",
                .qty_finished = 7, .order_number = "WO-2", .actual_end_date = "2025-03-06"});
    // The table is not refreshed by seeding, so it stays empty; the export below queries again
    // instead of reusing the table.
    EXPECT_EQ(tab->planner_model().rowCount(), 0);

    const std::string path = (torva::testing::test_dir() / "planner.xlsx").string();
    ScriptedDialogs dialogs;
    dialogs.file(path);
    tab->planner_export_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
    EXPECT_TRUE(dialogs.at(0).text.endsWith("/planner_analitika.xlsx")) << dialogs.describe();
    EXPECT_EQ(dialogs.at(1).kind, DialogKind::Success);
    EXPECT_EQ(dialogs.at(1).text.toStdString(), "Analitika planera je izvezena u:\n" + path);
    EXPECT_NE(log_text().find("Exported planner analytics to " + path), std::string::npos);

    const xlsx::Sheet sheet = xlsx::read_first_sheet(path);
    // The export has thirteen columns against the table's eleven: it splits the product into code
    // and name and adds the finished quantity.
    const std::vector<std::string> headers = {"WO #",      "Pogon",        "Linija",        "Proizvod", "Naziv Proizvoda",
                                              "Količina",  "Qty Finished", "% Završeno",    "Preostalo", "Rok",
                                              "% Rezervisano", "Status",   "Datum završetka"};
    EXPECT_EQ(sheet.header_texts, headers);
    ASSERT_EQ(sheet.rows.size(), 2u);
    const auto& first = sheet.rows[0];
    EXPECT_EQ(first.at(0).as_text(), "WO-1");
    EXPECT_EQ(first.at(1).as_text(), "Alfa");
    EXPECT_EQ(first.at(2).as_text(), "Linija 1");
    EXPECT_EQ(first.at(3).as_text(), "FG1");
    EXPECT_EQ(first.at(4).as_text(), "Stolica");
    // Column, expected value: quantity 3, finished 1, completion 100/3 unrounded, remaining 3 - 1
    // = 2, reserved 12.5, all written as numbers.
    const std::pair<int, double> numbers[] = {{5, 3.0}, {6, 1.0}, {7, 100.0 / 3.0}, {8, 2.0}, {10, 12.5}};
    for (const auto& [col, value] : numbers) {
        EXPECT_TRUE(first.at(static_cast<std::size_t>(col)).is_number()) << col;
        // Unrounded: up to the 16 digits a workbook keeps.
        EXPECT_NEAR(first.at(static_cast<std::size_t>(col)).raw_number(), value, 1e-12) << col;
    }
    EXPECT_EQ(first.at(9).as_text(), "2025-03-05");
    EXPECT_EQ(first.at(11).as_text(), "Planned");
    // A planned order has no end date, so its cell is empty rather than blank text.
    EXPECT_TRUE(first.at(12).is_empty());

    const auto& second = sheet.rows[1];  // no plant, no line, no item
    EXPECT_EQ(second.at(0).as_text(), "WO-2");
    for (int col : {1, 2, 4}) EXPECT_TRUE(second.at(static_cast<std::size_t>(col)).is_empty()) << col;
    EXPECT_EQ(second.at(3).as_text(), "FG-NOITEM");
    // 7 of 7 finished gives 100 complete and 0 remaining.
    EXPECT_EQ(second.at(7).raw_number(), 100.0);
    EXPECT_EQ(second.at(8).raw_number(), 0.0);
    EXPECT_EQ(second.at(12).as_text(), "2025-03-06");

    // Cancelled: nothing more.
    dialogs.clear_shown();
    // With the scripted answer used up, only the file dialog is recorded and no success box
    // follows.
    tab->planner_export_button()->click();
    EXPECT_EQ(dialogs.count(), 1);
}

TEST_F(ReportsAnalyticsTabTest, AFailingFilterReactionShowsTheDatabaseErrorOnce) {
    seed.production_plant("P1", "Alfa");
    open_tab();
    // A second connection renames the table and commits, so every later query of the tab fails.
    Connection other = db.get_connection();
    other.execute("ALTER TABLE work_orders RENAME TO work_orders_renamed");
    other.commit();
    ScriptedDialogs dialogs;
    // Choosing a plant rebuilds the line list and re-runs the selection, yet exactly one error box
    // appears, and the log keeps the database's own message.
    choose(tab->plant_filter(), "Alfa");
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Greška Baze");
    EXPECT_NE(log_text().find("Error loading planner analytics: no such table: work_orders"), std::string::npos);
}

}  // namespace
