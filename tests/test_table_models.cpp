// The shared pieces of every tab's table: the record model, its search proxy, the view export
// and the failure reporter.
#include <gtest/gtest.h>

#include <QTableView>

#include <functional>

#include "plant/models/record_table_model.h"
#include "plant/models/search_filter_model.h"
#include "plant/models/work_order_models.h"
#include "plant/models/view_export.h"
#include "plant/store/database.h"
#include "plant/store/multiuser_utils.h"
#include "plant/ui/failure_reporter.h"
#include "scripted_dialogs.h"
#include "test_env.h"
#include "xlsx/workbook.h"

using namespace torva;
using namespace torva::plant;
using torva::testing::ScriptedDialogs;

namespace {

// One record of the test model: `id` feeds the model's id lookup, while `code` and `qty` fill the
// two columns.
struct Item {
    std::string id;
    std::string code;
    double qty = 0;
};

// Two columns; only the quantity column has its own export value and colour, so the code column
// shows what the model does without them.
class ItemModel : public RecordTableModel<Item> {
public:
    ItemModel() {
        // The id function is what `IdRole` and `find_id` answer from, e.g. row 1 gives "b" and "c"
        // is found at row 2.
        set_id_function([](const Item& r) { return r.id; });
        add_column("", "Šifra", [](const Item& r) { return QString::fromStdString(r.code); });
        // The cell shows `QString::number(qty)` but exports the raw double, so the workbook gets a
        // number cell (2.5) rather than text.
        add_column("", "Količina", [](const Item& r) { return QString::number(r.qty); },
                   {.export_value = [](const Item& r) { return QVariant(r.qty); },
                    .color = [](const Item& r) -> std::optional<QColor> {
                        // Zero counts as short: row "b" with qty 0 is red, while row "a" with 5
                        // has no foreground at all.
                        if (r.qty <= 0) return red();
                        return std::nullopt;
                    }});
    }
};

// Row "b" has quantity 0 for the colour case, and row "c" has a fractional quantity and an FG code
// that the M searches must not match.
std::vector<Item> items() { return {{"a", "M00001", 5}, {"b", "M00012", 0}, {"c", "FG00001", 2.5}}; }

}  // namespace

TEST(RecordTableModel, AnswersTextExportColourAndId) {
    ItemModel m;
    m.set_rows(items());
    ASSERT_EQ(m.rowCount(), 3);
    ASSERT_EQ(m.columnCount(), 2);
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Količina");
    EXPECT_EQ(m.index(2, 1).data(ExportRole).toDouble(), 2.5);
    // The code column has no export value, so the test expects its export to be its display text.
    EXPECT_EQ(m.index(0, 0).data(ExportRole).toString(), "M00001");
    EXPECT_FALSE(m.index(0, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(qvariant_cast<QBrush>(m.index(1, 1).data(Qt::ForegroundRole)).color(), red());
    EXPECT_EQ(m.index(1, 0).data(IdRole).toString(), "b");
    EXPECT_EQ(m.find_id("c"), 2);
    // An unknown id gives -1, not a row.
    EXPECT_EQ(m.find_id("zz"), -1);
}

TEST(SearchFilterModel, RefreshKeepsTheSearch) {
    ItemModel m;
    m.set_rows(items());
    SearchFilterModel proxy;
    proxy.setSourceModel(&m);
    proxy.set_search_columns({0});
    // The test expects surrounding spaces to be ignored and case not to matter: "m000" matches
    // M00001 and M00012 but not FG00001, so 2 rows.
    proxy.set_search_text("  m000 ");
    ASSERT_EQ(proxy.rowCount(), 2);
    // A refresh brings another set of rows: exactly those that match show.
    m.set_rows({{"x", "FG00002", 1}, {"y", "M00003", 1}, {"z", "M00004", 1}, {"w", "m00005", 1}});
    // M00003, M00004 and lower-case m00005 match and FG00002 does not, so 3 rows, the first being
    // source row 1 ("y").
    ASSERT_EQ(proxy.rowCount(), 3);
    EXPECT_EQ(m.row_at(proxy.source_row(0)).id, "y");
    // The row filter applies on top of the search, so dropping "z" leaves 2.
    proxy.set_row_filter([&](int r) { return m.row_at(r).id != "z"; });
    EXPECT_EQ(proxy.rowCount(), 2);
    proxy.set_search_text("");
    // Clearing the search leaves the row filter in force: 4 rows minus "z" gives 3.
    EXPECT_EQ(proxy.rowCount(), 3);
}

TEST(SearchFilterModel, JoinedRowSearchReachesAcrossCellsWithOrWithoutAQuickSearchText) {
    for (bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "search text function" : "joined columns");
        ItemModel m;
        if (quick)
            m.set_search_text_function([](const Item& r) {
                return (QString::fromStdString(r.code) + " " + QString::number(r.qty) + " ").toLower();
            });
        m.set_rows(items());
        EXPECT_EQ(m.index(0, 1).data(SearchTextRole).toString(), "m00001 5 ");
        SearchFilterModel proxy;
        proxy.setSourceModel(&m);
        proxy.set_joined_row_search(true);
        // Joined, row "b" reads "m00012 0 ", so this text matches across its two cells and no
        // other row.
        proxy.set_search_text("M00012 0");  // the end of one cell and the next one
        ASSERT_EQ(proxy.rowCount(), 1);
        EXPECT_EQ(m.row_at(proxy.source_row(0)).id, "b");
        // "m00001 5 " contains "1 5", while row "c" gives "fg00001 2.5 " and does not match.
        proxy.set_search_text("1 5");
        ASSERT_EQ(proxy.rowCount(), 1);
        EXPECT_EQ(m.row_at(proxy.source_row(0)).id, "a");
        // The search texts are built anew with the rows.
        m.set_rows({{"d", "M00021", 5}, {"e", "M00031", 5}});
        EXPECT_EQ(proxy.rowCount(), 2);
        proxy.set_search_text("");
        EXPECT_EQ(proxy.rowCount(), 2);
    }
}

TEST(WorkOrderListModel, ARefreshKeepsOnlyTheSearchTextsOfRowsShowingTheSameTexts) {
    auto order = [](const char* number, const char* status, double cost) {
        WorkOrderRow r;
        r.id = number;
        r.order_number = number;
        r.product_code = "FG00001";
        r.quantity = 10;
        r.qty_finished = 3;
        r.status = status;
        r.qty_reserved_pct = 37.5;
        r.planned_cost = cost;
        return r;
    };
    const std::vector<WorkOrderRow> before = {order("WO-1", "Released", 100), order("WO-2", "Planned", 2.5),
                                              order("WO-3", "Planned", 1234.5)};
    struct Case {
        const char* name;
        std::function<std::vector<WorkOrderRow>()> after;
        const char* currency;
    };
    const Case cases[] = {
        {"the same rows", [&] { return before; }, "RSD"},
        {"one status and one cost changed",
         [&] {
             auto rows = before;
             rows[1].status = "Completed";
             rows[2].planned_cost = 99.0;
             return rows;
         },
         "RSD"},
        {"the rows in other places", [&] { return std::vector<WorkOrderRow>{before[2], before[0]}; }, "RSD"},
        {"another currency", [&] { return before; }, "EUR"},
        {"more rows than before", [&] { auto rows = before; rows.push_back(order("WO-4", "Released", 7)); return rows; },
         "RSD"},
    };
    // Each case refreshes a model filled from `before` and compares every row's search text with a
    // model filled only from the new rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The currency is process-wide state: it is set to RSD for the first fill and switched
        // only before the refresh, so the EUR case sees whether a currency change rebuilds the
        // texts.
        set_currency("RSD");
        WorkOrderListModel kept;
        kept.set_rows(before);
        set_currency(c.currency);
        kept.set_rows(c.after());
        WorkOrderListModel fresh;
        fresh.set_rows(c.after());
        ASSERT_EQ(kept.rowCount(), fresh.rowCount());
        for (int r = 0; r < fresh.rowCount(); ++r)
            EXPECT_EQ(kept.index(r, 0).data(SearchTextRole).toString(), fresh.index(r, 0).data(SearchTextRole).toString())
                << r;
    }
    // This restores RSD so later tests do not inherit the last case's currency.
    set_currency("RSD");
}

TEST(ViewExport, WritesModelValuesWithTheirTypes) {
    ItemModel m;
    m.set_rows(items());
    const std::string path = (torva::testing::test_dir() / "items.xlsx").string();
    ASSERT_TRUE(export_model_workbook(m, path).ok());
    const xlsx::Sheet sheet = xlsx::read_first_sheet(path);
    // The test expects the captions "Šifra" and "Količina" to be written as lower-case headers.
    ASSERT_EQ(sheet.headers, (std::vector<std::string>{"šifra", "količina"}));
    ASSERT_EQ(sheet.rows.size(), 3u);
    // Row "b" has quantity 0, and the export value still writes a number cell, not empty text.
    EXPECT_TRUE(sheet.rows[1].at(1).is_number());
    EXPECT_EQ(sheet.rows[2].at(1).raw_number(), 2.5);
    EXPECT_EQ(sheet.rows[2].at(0).as_text(), "FG00001");
    // A path inside a folder the test never creates must report `Failed` rather than throw.
    EXPECT_EQ(export_model_workbook(m, (torva::testing::test_dir() / "no" / "x.xlsx").string()).status,
              ViewExportResult::Status::Failed);
}

TEST(FailureReporter, ToldApartInTheFixedOrder) {
    // Only the conflict and integrity boxes get this action's titles; the locked, database and
    // unexpected titles below come from the reporter itself.
    const FailureTexts texts{.conflict = BoxText{"", "Podaci su izmenjeni", "", "Konflikt"},
                             .integrity = BoxText{"", "Greška Integriteta", "", "Integritet: {error}"}};
    struct Case {
        std::function<void()> raise;
        FailureKind kind;
        DialogKind box;
        QString title;
    };
    // Classification goes beyond the type: a `DatabaseLockError` whose message names a lock is
    // `DatabaseLocked`, but one with "disk I/O error" is a plain `Database` failure.
    const std::vector<Case> cases = {
        {[] { throw OptimisticLockError("changed"); }, FailureKind::VersionConflict, DialogKind::Warning,
         "Podaci su izmenjeni"},
        {[] { throw IntegrityError("UNIQUE constraint failed"); }, FailureKind::Integrity, DialogKind::Error,
         "Greška Integriteta"},
        {[] { throw OperationalError("database is locked"); }, FailureKind::DatabaseLocked, DialogKind::Error,
         "Baza je zaključana"},
        {[] { throw DatabaseLockError("Database lock error after 3 attempts: Database Is Locked"); },
         FailureKind::DatabaseLocked, DialogKind::Error, "Baza je zaključana"},
        {[] { throw DatabaseLockError("disk I/O error"); }, FailureKind::Database, DialogKind::Error, "Greška Baze"},
        {[] { throw DatabaseError("malformed"); }, FailureKind::Database, DialogKind::Error, "Greška Baze"},
        {[] { throw std::runtime_error("boom"); }, FailureKind::Other, DialogKind::Error, "Nepredviđena Greška"},
    };
    for (const auto& c : cases) {
        // A fresh recorder per case, so exactly one box must be shown for each failure.
        ScriptedDialogs dialogs;
        try {
            c.raise();
        } catch (const std::exception& e) {
            EXPECT_EQ(report_failure(nullptr, get_logger(), "Error saving", e, texts), c.kind) << e.what();
        }
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.last().kind, c.box);
        EXPECT_EQ(dialogs.last().title, c.title);
    }
    // Without the action's own texts a conflict counts as any other error, a broken constraint
    // as a database error.
    ScriptedDialogs dialogs;
    // Without `FailureTexts` a version conflict falls to `Other` and an integrity error to
    // `Database`.
    EXPECT_EQ(show_failure_box(nullptr, OptimisticLockError("x")), FailureKind::Other);
    EXPECT_EQ(show_failure_box(nullptr, IntegrityError("x")), FailureKind::Database);
    // `at(1)` is the integrity error's box, its text being the database prefix and the exception
    // message.
    EXPECT_EQ(dialogs.at(1).text, "Greška pri radu sa bazom:\nx");
}
