// The second shell's MRP view: its sample tables, a calculation on an empty and on a seeded
// second database (rounding, statuses, the summary box), the export in every format with its
// refusals and failures, permissions, and the look of the view.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "cell_pixels.h"
#include "log_probe.h"
#include "scripted_dialogs.h"
#include "suite/services/export_service.h"
#include "suite/ui/mrp.h"
#include "suite_planning_fixture.h"
#include "suite_ui_support.h"
#include "view_probe.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
namespace fs = std::filesystem;
using tt::ScriptedDialogs;

namespace {

// "1,000 kg" -> 1000.
int quantity_of(const QString& text) { return text.section(' ', 0, 0).remove(',').toInt(); }

// The records of a CSV text (fields quoted where needed, CR LF records).
std::vector<QStringList> csv_records(const std::string& text) {
    // record holds the fields finished so far in the current record, field the text being read,
    // and quoted whether the reader is inside quotes.
    std::vector<QStringList> out;
    QStringList record;
    QString field;
    bool quoted = false;
    const QString all = QString::fromStdString(text);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QChar ch = all[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote, and the second one is skipped.
            if (ch == '"' && i + 1 < all.size() && all[i + 1] == '"') field += '"', ++i;
            else if (ch == '"') quoted = false;
            else field += ch;
        } else if (ch == '"') {
            // The opening quote itself is not kept.
            quoted = true;
        } else if (ch == ',') {
            // An unquoted comma ends the field; a comma inside quotes stays in the text.
            record << field, field.clear();
        } else if (ch == '\r') {
        } else if (ch == '\n') {
            // Carriage returns are skipped, so both CR LF and a bare LF end a record.
            record << field, field.clear();
            out.push_back(record), record.clear();
        } else {
            field += ch;
        }
    }
    // A last record without a line end is still kept; text ending in a line end adds no empty
    // record, and empty text gives no records.
    if (!field.isEmpty() || !record.isEmpty()) out.push_back(record << field);
    return out;
}

// A missing "exports" folder, or a plain file of that name, gives an empty list.
std::vector<fs::path> exported_files() {
    std::vector<fs::path> out;
    if (fs::is_directory("exports"))
        for (const auto& e : fs::directory_iterator("exports")) out.push_back(e.path());
    return out;
}

// The path named on the "Export Complete" box.
std::string exported_path(const DialogRequest& box) {
    // The path is matched as text without spaces up to the line end; with no match the result is
    // empty, so reading that path fails visibly.
    const auto m = QRegularExpression("File: (\\S+)\\n").match(box.text);
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// The header record of a CSV export, in column order.
const QStringList EXPORT_KEYS = {"Material Code",     "Material Name", "Gross Requirement", "Net Requirement",
                                 "Projected On Hand", "Lead Time",     "Status"};

class SuiteMrpView : public tt::SuitePlanningFixture {
protected:
    void SetUp() override {
        tt::add_account("pia", UserRole::PLANNER);
        tt::add_account("vic", UserRole::VIEWER);
    }
    // Clears the facility override, so a test that switches writers off does not affect the next
    // one.
    void TearDown() override { set_export_facilities_override(std::nullopt); }

    // The sample plan's products: 100 x 0.125 = 12.5 of Alpha (none in stock, 1,220.04 each),
    // 50 x 0.27 = 13.5 of Beta (20 in stock), 200 of Gamma (500 in stock, 21 days).
    void seed_sample_products() {
        // The sample plan needs 100 × 0.125 = 12.5 of Alpha, costing 12.5 × 1,220.04 = 15,250.50.
        // Beta's 13.5 is covered by 20 in stock, and Gamma's 21 days make it the one critical
        // item.
        const std::string alpha = seed.material("MA", "Alpha", "Material", 1220.04, 7);
        const std::string beta = seed.material("MB", "Beta", "Material", 3.0, 3);
        const std::string gamma = seed.material("MC", "Gamma", "Material", 1.0, 21);
        seed.stock(beta, 20);
        seed.stock(gamma, 500);
        seed.line("", "PROD001", alpha, 0.125);
        seed.line("", "PROD002", beta, 0.27);
        seed.line("", "PROD003", gamma, 1.0);
    }
    std::unique_ptr<MRPWidget> view_as(const std::string& username) {
        return std::make_unique<MRPWidget>(tt::user_of(username));
    }

    // Records each dialog shown and answers choice boxes with the format set by choose.
    ScriptedDialogs dialogs;
};

}  // namespace

// ---------------------------------------------------------------- sample tables

TEST_F(SuiteMrpView, TheSampleTablesHoldTheirRowsAndTheRequirementsAreSortedByShortage) {
    auto v = view_as("pia");
    EXPECT_EQ(tt::header_texts(v->bom_model()), QStringList({"Product", "Material", "Quantity", "Unit"}));
    ASSERT_EQ(v->bom_model().rowCount(), 6);
    EXPECT_EQ(tt::row_texts(v->bom_model(), 0), QStringList({"Widget A", "Steel Sheet", "2.5", "kg"}));
    EXPECT_EQ(tt::row_texts(v->bom_model(), 5), QStringList({"Widget B", "Packaging Material", "1", "pcs"}));
    EXPECT_EQ(tt::header_texts(v->inventory_model()), QStringList({"Material", "Current Stock", "Min Level", "Max Level", "Status"}));
    ASSERT_EQ(v->inventory_model().rowCount(), 5);
    EXPECT_EQ(tt::row_texts(v->inventory_model(), 2), QStringList({"Screws M6", "500 pcs", "1000 pcs", "5000 pcs", "⚠️ Low Stock"}));
    EXPECT_EQ(tt::row_texts(v->inventory_model(), 3), QStringList({"Paint", "80 l", "20 l", "200 l", "✅ Normal"}));

    const QAbstractItemModel& m = v->requirements_model();
    EXPECT_EQ(tt::header_texts(m), QStringList({"Material", "Required Qty", "Available", "Shortage", "Order Date", "Lead Time",
                                       "Status"}));
    // The 50 sample rows are random, so the loop checks how they relate rather than their values:
    // shortage is required minus available but not below zero, and rows fall in shortage.
    ASSERT_EQ(m.rowCount(), 50);
    const QStringList lead_times = {"1 day", "2 days", "3 days", "5 days", "7 days", "10 days", "14 days", "21 days"};
    const QDate today = QDate::currentDate();
    int previous = INT_MAX;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QStringList row = tt::row_texts(m, r);
        const int required = quantity_of(row[1]), available = quantity_of(row[2]), shortage = quantity_of(row[3]);
        const QString unit = row[1].section(' ', 1);
        EXPECT_EQ(row[2].section(' ', 1), unit);
        EXPECT_TRUE(required >= 10 && required <= 1000) << row.join("|").toStdString();
        EXPECT_TRUE(available >= 0 && available <= required + 200) << row.join("|").toStdString();
        EXPECT_EQ(shortage, std::max(0, required - available));
        EXPECT_LE(shortage, previous);
        previous = shortage;
        EXPECT_TRUE(lead_times.contains(row[5])) << row[5].toStdString();
        if (shortage == 0) {
            EXPECT_EQ(row[3], "0 " + unit);
            EXPECT_EQ(row[4], "-");
            EXPECT_EQ(row[6], "✅ Sufficient");
        } else {
            // A row with a shortage carries an order date 1 to 14 days from today.
            const qint64 days = today.daysTo(QDate::fromString(row[4], "yyyy-MM-dd"));
            EXPECT_TRUE(days >= 1 && days <= 14) << row[4].toStdString();
            EXPECT_EQ(row[6], "⚠️ Order Required");
        }
    }
}

TEST(SuiteMrpSample, ARowWithoutShortageInKilogramsShowsZeroKgNoDateAndSufficient) {
    const Date today = local_today();
    bool seen = false;
    // Tries seeds until some row has no shortage in kilograms; a given seed always draws the same
    // rows, so the search ends at the same seed on every run.
    for (std::uint32_t s = 1; s < 200 && !seen; ++s) {
        std::mt19937 random(s);
        for (const QStringList& row : draw_sample_requirements(random, today))
            if (row[3] == "0 kg") {
                EXPECT_EQ(row[4], "-");
                EXPECT_EQ(row[6], "✅ Sufficient");
                seen = true;
            }
    }
    EXPECT_TRUE(seen);
    // Each start draws anew.
    std::mt19937 a(1), b(2);
    // Different seeds must give different tables.
    EXPECT_NE(draw_sample_requirements(a, today), draw_sample_requirements(b, today));
}

// ---------------------------------------------------------------- calculation

TEST_F(SuiteMrpView, ACalculationWithoutBomLinesEmptiesTheTableAndReportsZeros) {
    auto v = view_as("pia");
    v->calculate_button()->click();
    const QAbstractItemModel& m = v->requirements_model();
    // After a calculation the headers change from the sample table's to the engine's seven keys.
    EXPECT_EQ(tt::header_texts(m), QStringList({"Material Code", "Material Name", "Gross Requirement", "Net Requirement",
                                       "Projected On Hand", "Lead Time", "Status"}));
    EXPECT_EQ(m.rowCount(), 0);
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "MRP Calculation Complete");
    EXPECT_EQ(dialogs.last().text,
              "MRP calculation completed successfully!\n\nResults:\n• 0 materials analyzed\n• 0 materials need "
              "ordering\n• Total cost: $0.00\n• 0 critical items (lead time > 14 days)\n• 0 purchase orders "
              "generated\n\nRequirements table updated with real data.");
}

TEST_F(SuiteMrpView, ACalculationShowsRoundedResultsWithRedAndGreenStatusesAndTheSummary) {
    seed_sample_products();
    auto v = view_as("pia");
    v->calculate_button()->click();
    const QAbstractItemModel& m = v->requirements_model();
    ASSERT_EQ(m.rowCount(), 3);
    // Half values round to the even neighbour: Alpha's 12.5 shows as 12 and Beta's 13.5 as 14.
    EXPECT_EQ(tt::row_texts(m, 0), QStringList({"MA", "Alpha", "12", "12", "0", "7 days", "🔴 Order Required"}));
    EXPECT_EQ(tt::row_texts(m, 1), QStringList({"MB", "Beta", "14", "0", "20", "3 days", "🟢 Sufficient Stock"}));
    EXPECT_EQ(tt::row_texts(m, 2), QStringList({"MC", "Gamma", "200", "0", "500", "21 days", "🟢 Sufficient Stock"}));
    // Order Required is red and bold, Sufficient Stock is green with no font set, and other
    // columns have no colour.
    EXPECT_EQ(tt::cell_color(m, 0, 6), QColor(0xdc, 0x35, 0x45));
    EXPECT_TRUE(m.index(0, 6).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(tt::cell_color(m, 1, 6), QColor(0x28, 0xa7, 0x45));
    EXPECT_FALSE(m.index(1, 6).data(Qt::FontRole).isValid());
    EXPECT_FALSE(tt::cell_color(m, 0, 2).has_value());

    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().text,
              "MRP calculation completed successfully!\n\nResults:\n• 3 materials analyzed\n• 1 materials need "
              "ordering\n• Total cost: $15,250.50\n• 1 critical items (lead time > 14 days)\n• 1 purchase orders "
              "generated\n\nRequirements table updated with real data.");
    EXPECT_EQ(tt::log_lines_with("Starting MRP calculation...", "INFO").size(), 1u);
    const auto done = tt::log_lines_with("MRP calculation completed: total_materials: 3, materials_needing_orders: 1, "
                                         "total_cost: 15,250.50, critical_items: 1, calculation_date: ",
                                         "INFO");
    EXPECT_EQ(done.size(), 1u);
    // A calculation writes no stock moves and no reservations.
    EXPECT_EQ(count("inventory_moves") + count("wo_reservations"), 0);  // nothing written
}

// ---------------------------------------------------------------- export

TEST_F(SuiteMrpView, TheFormatBoxClosedWithoutAFormatWritesNothing) {
    // No format is scripted, so the choice box closes without one and nothing is written.
    auto v = view_as("pia");
    v->export_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Choice);
    EXPECT_EQ(dialogs.last().title, "Export Format");
    EXPECT_EQ(dialogs.last().text, "Choose export format:");
    EXPECT_EQ(dialogs.last().choices, QStringList({"Excel", "PDF", "CSV"}));
    EXPECT_TRUE(exported_files().empty());
}

TEST_F(SuiteMrpView, CsvAndPdfWriteTheShownRowsUnderTheSevenKeys) {
    auto v = view_as("pia");
    const QAbstractItemModel& m = v->requirements_model();
    dialogs.choose("CSV");
    v->export_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Export Complete");
    const std::string csv = exported_path(dialogs.last());
    EXPECT_EQ(dialogs.last().text.toStdString(),
              "MRP requirements exported successfully!\n\nFile: " + csv +
                  "\nMaterials exported: 50\n\nThe file has been saved to the exports folder.");
    const auto records = csv_records(tt::read_file(csv));
    // 50 sample rows plus the header record give 51.
    ASSERT_EQ(records.size(), 51u);
    EXPECT_EQ(records[0], EXPORT_KEYS);
    // The CSV holds the table's display texts, so a written row equals the shown row.
    for (int r : {0, 25, 49}) EXPECT_EQ(records[static_cast<std::size_t>(r) + 1], tt::row_texts(m, r));
    EXPECT_EQ(tt::log_lines_with("MRP requirements exported to: " + csv, "INFO").size(), 1u);

    // After a calculation the results are what is shown and written.
    seed_sample_products();
    v->calculate_button()->click();
    // Forgets the dialogs shown so far, so the counts below refer to this export only.
    dialogs.clear_shown();
    dialogs.choose("PDF");
    v->export_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    const std::string pdf = exported_path(dialogs.last());
    EXPECT_NE(dialogs.last().text.indexOf("Materials exported: 3\n"), -1);
    EXPECT_EQ(tt::read_file(pdf).substr(0, 4), "%PDF");
}

// Excel is refused while only the sample rows are shown, although CSV and PDF take them.
TEST_F(SuiteMrpView, ExcelNeedsACalculationAndReadsBackTheRecords) {
    auto v = view_as("pia");
    dialogs.choose("Excel");
    v->export_button()->click();
    ASSERT_EQ(dialogs.count(), 2);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "No Data");
    EXPECT_EQ(dialogs.last().text, "Run Calculate MRP before an Excel export.");
    EXPECT_TRUE(exported_files().empty());

    seed_sample_products();
    v->calculate_button()->click();
    dialogs.clear_shown();
    dialogs.choose("Excel");
    v->export_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Export Complete");
    const xlsx::Sheet sheet = xlsx::read_first_sheet(exported_path(dialogs.last()));
    EXPECT_EQ(sheet.name, "MRP Requirements");
    ASSERT_EQ(sheet.rows.size(), 3u);
    EXPECT_EQ(sheet.rows[0].at(0).as_text(), "MA");
    // Cells hold unrounded numbers: 12.5, not the 12 shown, and a total cost of 15,250.5 in the
    // ninth column.
    EXPECT_EQ(sheet.rows[0].at(2).raw_number(), 12.5);
    EXPECT_EQ(sheet.rows[0].at(8).raw_number(), 15250.5);
    EXPECT_EQ(sheet.rows[1].at(0).as_text(), "MB");
}

TEST_F(SuiteMrpView, AMissingFacilityShowsOnlyItsWarningAndAFailedWriteTheErrorBox) {
    auto v = view_as("pia");
    // With both writers switched off, PDF and Excel each show only a warning naming the missing
    // writer.
    set_export_facilities_override(ExportFacilities{.excel = false, .pdf = false});
    for (const char* format : {"PDF", "Excel"}) {
        dialogs.clear_shown();
        dialogs.choose(format);
        v->export_button()->click();
        ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, QString(format) + " Export");
        EXPECT_NE(dialogs.last().text.indexOf(QString(format == std::string("PDF") ? "PDF writer" : "Excel workbook writer")), -1);
    }
    EXPECT_TRUE(exported_files().empty());

    // The export folder cannot be made: the error box, logged.
    set_export_facilities_override(std::nullopt);
    // The service is reset and a plain file takes the folder's name, so the next export cannot
    // make its folder.
    reset_export_service();
    fs::remove_all("exports");
    { std::ofstream blocker("exports"); }
    dialogs.clear_shown();
    dialogs.choose("CSV");
    v->export_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Error);
    EXPECT_EQ(dialogs.last().title, "Export Error");
    EXPECT_TRUE(dialogs.last().text.startsWith("Failed to export MRP requirements:\n\n")) << dialogs.describe();
    EXPECT_EQ(tt::log_lines_with("Error exporting MRP requirements: ", "ERROR").size(), 1u);
}

// ---------------------------------------------------------------- permissions and purchase orders

TEST_F(SuiteMrpView, EachButtonNeedsItsPermission) {
    seed_sample_products();
    // A viewer gets Access Denied on each of the three buttons, naming the missing permission, and
    // the table keeps its sample headers.
    auto viewer = view_as("vic");
    const struct {
        QPushButton* button;
        const char* permission;
    } cases[] = {{viewer->calculate_button(), "calculate_mrp"},
                 {viewer->export_button(), "export_data"},
                 {viewer->purchase_orders_button(), "generate_po"}};
    for (const auto& c : cases) {
        dialogs.clear_shown();
        c.button->click();
        ASSERT_EQ(dialogs.count(), 1) << c.permission;
        EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
        EXPECT_EQ(dialogs.last().title, "Access Denied");
        EXPECT_EQ(dialogs.last().text.toStdString(),
                  std::string("You don't have the '") + c.permission + "' permission for this action.");
    }
    EXPECT_EQ(tt::header_texts(viewer->requirements_model()).first(), "Material");  // still the samples
    EXPECT_TRUE(exported_files().empty());

    // A planner without a calculation is told to run one first.
    auto planner = view_as("pia");
    dialogs.clear_shown();
    planner->purchase_orders_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Generate Purchase Orders");
    EXPECT_EQ(dialogs.last().text,
              "No MRP results yet: run \"🧮 Calculate MRP\" first.\n\nNo purchase orders were made or sent.");
}

TEST_F(SuiteMrpView, PurchaseOrdersAreDraftsOfTheLastCalculationNeitherSentNorStored) {
    seed_sample_products();
    auto v = view_as("pia");
    v->calculate_button()->click();
    // Kept as text, so the stored counts can be compared after the drafts are made.
    const std::string before_state = std::to_string(count("inventory_moves") + count("wo_reservations"));
    dialogs.clear_shown();
    v->purchase_orders_button()->click();
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Generate Purchase Orders");
    // The one material short in the calculation, at its cost.
    EXPECT_EQ(dialogs.last().text,
              "Purchase order drafts made from the last MRP calculation:\n\n• 1 draft purchase orders\n"
              "• Total value: $15,250.50\n\nThe drafts were not sent to suppliers and were not stored.");
    EXPECT_EQ(std::to_string(count("inventory_moves") + count("wo_reservations")), before_state);
    EXPECT_TRUE(exported_files().empty());
}

// ---------------------------------------------------------------- look

TEST_F(SuiteMrpView, TheViewDrawsTheResultsWithARedStatus) {
    seed_sample_products();
    auto v = view_as("pia");
    // Resized and shown so the table is laid out; the status cell is then scrolled into view
    // before the widget is grabbed.
    v->resize(1400, 900);
    v->show();
    v->calculate_button()->click();
    QTableView* table = v->requirements_table();
    table->scrollTo(v->requirements_model().index(0, 6));
    const QImage image = v->grab().toImage();
    EXPECT_FALSE(image.isNull());
    // Row 0's red status must leave reddish pixels in its cell, while row 1's green status must
    // leave none.
    EXPECT_TRUE(tt::cell_has_pixel(image, v.get(), table, v->requirements_model().index(0, 6), tt::reddish));
    EXPECT_FALSE(tt::cell_has_pixel(image, v.get(), table, v->requirements_model().index(1, 6), tt::reddish));
}
