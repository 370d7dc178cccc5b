// The column widths of the common table style: whole columns (codes, amounts, statuses) show
// every text whole, names are capped and give up width first with their whole text in the
// tooltip, captions stay whole, the last column stretches, a long table is measured on a
// bounded sample of rows and a wider text beyond the sample widens its column once it shows,
// and a column the user resized keeps the user's width.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <string>
#include <vector>

#include "widgets/record_table_model.h"
#include "widgets/table_columns.h"
#include "widgets/ui_helpers.h"

using namespace torva;

namespace {

struct Item {
    QString code;
    QString name;
    QString amount;
    QString status;
};

// Code, name (a name column), amount and status; counts the rows whose texts were read.
class ItemModel : public RecordTableModel<Item> {
public:
    ItemModel() {
        add_column_caption("Šifra", [](const Item& r) { return r.code; });
        add_column_caption("Naziv", [](const Item& r) { return r.name; }, {.name = true});
        add_column_caption("Vrednost", [](const Item& r) { return r.amount; });
        add_column_caption("Status", [](const Item& r) { return r.status; });
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole) rows_read.insert(index.row());
        return RecordTableModel<Item>::data(index, role);
    }
    mutable QSet<int> rows_read;
};

enum { CODE, NAME, AMOUNT, STATUS };

QString long_name() {
    QString name;
    while (name.size() < 300) name += QString::fromUtf8("Čelični profil 40x40x2 mm, pocinkovan, dužina 6 m ");
    return name.left(300);
}

// Twenty items as a plant writes them: amounts up to 9,999,999.99, one name of 300 characters.
std::vector<Item> seeded_items() {
    std::vector<Item> items;
    const char* statuses[] = {"OK", "Ispod minimuma", "Iznad maksimuma"};
    for (int i = 1; i <= 20; ++i)
        items.push_back({QString("M%1").arg(i, 5, 10, QChar('0')),
                         i == 3 ? long_name() : QString("Vijak M%1 pocinkovani").arg(i),
                         i == 7 ? QString("RSD 9,999,999.99") : QString("RSD %1.50").arg(i * 1000),
                         QString::fromUtf8(statuses[i % 3])});
    return items;
}

// The table as a tab holds it: the common style over the model, the last column stretching.
struct Table {
    ItemModel model;
    QTableView view;
    explicit Table(std::vector<Item> items, int width) {
        model.set_rows(std::move(items));
        view.setModel(&model);
        view.horizontalHeader()->setStretchLastSection(true);
        apply_table_style(&view);
        view.resize(width, 500);
        view.show();
        QApplication::processEvents();
    }
    // Whether the cell shows its text whole: its column as wide as Qt's own size hint for it.
    bool whole(int row, int column) {
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.font = view.font();
        const int grid = view.showGrid() ? 1 : 0;
        return view.columnWidth(column) >= view.itemDelegate()->sizeHint(option, model.index(row, column)).width() + grid;
    }
    QStringList cut_cells(int column) {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            if (!whole(r, column)) out << model.index(r, column).data().toString();
        return out;
    }
    int right_edge(int column) { return view.columnViewportPosition(column) + view.columnWidth(column); }
};

}  // namespace

TEST(TableColumns, WholeColumnsShowEveryTextAndALongNameStaysInItsCappedColumn) {
    Table t(seeded_items(), 1000);
    for (int c : {CODE, AMOUNT, STATUS}) EXPECT_TRUE(t.cut_cells(c).isEmpty()) << c << ": " << t.cut_cells(c).join(", ").toStdString();
    // Every column in view, captions whole, the last one reaching the view's edge.
    const QHeaderView* header = t.view.horizontalHeader();
    for (int c = 0; c < t.model.columnCount(); ++c) {
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
        EXPECT_LE(t.right_edge(c), t.view.viewport()->width()) << c;
    }
    EXPECT_EQ(t.right_edge(STATUS), t.view.viewport()->width());
    EXPECT_EQ(t.view.horizontalScrollBar()->maximum(), 0);

    // The long name is cut, its whole text in the tooltip; a name that fits and the whole
    // columns have none.
    EXPECT_FALSE(t.whole(2, NAME));
    EXPECT_EQ(cut_cell_tooltip(&t.view, t.model.index(2, NAME)), long_name());
    EXPECT_TRUE(cut_cell_tooltip(&t.view, t.model.index(0, NAME)).isEmpty());
    EXPECT_TRUE(cut_cell_tooltip(&t.view, t.model.index(6, AMOUNT)).isEmpty());
}

TEST(TableColumns, RoomLeftOverGoesToACutNameAndANarrowViewTakesItFromTheNamesFirst) {
    struct Case {
        int width;
        const char* name;
    };
    for (const Case& c : {Case{1400, "wide"}, Case{700, "narrow"}, Case{300, "narrower than the whole columns"}}) {
        SCOPED_TRACE(c.name);
        Table t(seeded_items(), c.width);
        for (int col : {CODE, AMOUNT, STATUS}) EXPECT_TRUE(t.cut_cells(col).isEmpty()) << col;
        const QHeaderView* header = t.view.horizontalHeader();
        for (int col = 0; col < t.model.columnCount(); ++col) EXPECT_GE(header->sectionSize(col), header->sectionSizeHint(col));
        const int whole = t.view.columnWidth(CODE) + t.view.columnWidth(AMOUNT) + t.view.columnWidth(STATUS);
        const int room = t.view.viewport()->width();
        if (c.width == 1400) {
            // The cut name takes what the others leave; the last column still reaches the edge.
            EXPECT_GT(t.view.columnWidth(NAME), MAX_NAME_COLUMN_WIDTH);
            EXPECT_LT(t.view.columnWidth(STATUS), t.view.columnWidth(NAME));
            EXPECT_EQ(t.right_edge(STATUS), room);
            EXPECT_EQ(t.view.horizontalScrollBar()->maximum(), 0);
        } else if (whole + MIN_NAME_COLUMN_WIDTH <= room) {
            // The name gives up width so that everything shows without scrolling.
            EXPECT_LE(t.view.columnWidth(NAME), room - whole);
            EXPECT_EQ(t.view.horizontalScrollBar()->maximum(), 0);
        } else {
            // Down to its floor; the amounts stay whole and the view scrolls.
            EXPECT_EQ(t.view.columnWidth(NAME), std::max(MIN_NAME_COLUMN_WIDTH, header->sectionSizeHint(NAME)));
            EXPECT_GT(t.view.horizontalScrollBar()->maximum(), 0);
        }
    }
}

TEST(TableColumns, ALongTableIsMeasuredOnABoundedSampleOfRows) {
    std::vector<Item> items;
    for (int i = 0; i < 10000; ++i)
        items.push_back({QString("M%1").arg(i, 5, 10, QChar('0')), QString("Vijak %1").arg(i), "RSD 1,234.50", "OK"});
    Table t(std::move(items), 900);
    t.model.rows_read.clear();
    refit_table_columns(&t.view);
    const int in_view = t.view.rowAt(t.view.viewport()->height() - 1) - t.view.rowAt(0) + 1;
    EXPECT_GT(t.model.rows_read.size(), FIT_HEAD_ROWS);
    EXPECT_LE(t.model.rows_read.size(), FIT_HEAD_ROWS + FIT_SPREAD_ROWS + in_view);
    EXPECT_TRUE(t.model.rows_read.contains(9999));
    EXPECT_TRUE(t.whole(0, CODE));
    EXPECT_TRUE(t.whole(9999, AMOUNT));
}

TEST(TableColumns, AWiderAmountTheSampleMissedWidensItsColumnOnceItShows) {
    std::vector<Item> items;
    for (int i = 0; i < 10000; ++i)
        items.push_back({QString("M%1").arg(i, 5, 10, QChar('0')), "Vijak", "RSD 1.00", "OK"});
    const int missed = 5050;  // neither among the first rows nor among those spread over the rest
    items[missed].amount = "RSD 9,999,999.99";
    Table t(std::move(items), 900);
    ASSERT_FALSE(t.whole(missed, AMOUNT));
    t.view.scrollTo(t.model.index(missed, AMOUNT));
    QApplication::processEvents();  // drawn cut: the column is asked to widen
    t.view.viewport()->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(t.whole(missed, AMOUNT)) << t.view.columnWidth(AMOUNT);
    // A name is elided there instead.
    EXPECT_LE(t.view.columnWidth(NAME), MAX_NAME_COLUMN_WIDTH + t.view.viewport()->width());
}

TEST(TableColumns, AColumnTheUserResizedKeepsItsWidthThroughARefresh) {
    for (const bool header_replaced : {false, true}) {
        SCOPED_TRACE(header_replaced ? "a header set after the style" : "the view's own header");
        Table t(seeded_items(), 1000);
        if (header_replaced) {
            // The first header is deleted; the new one is fitted and listened to.
            t.view.setHorizontalHeader(new QHeaderView(Qt::Horizontal));
            t.view.horizontalHeader()->setStretchLastSection(true);
            refit_table_columns(&t.view);
            QApplication::processEvents();
            ASSERT_TRUE(t.cut_cells(AMOUNT).isEmpty());
        }
        QHeaderView* header = t.view.horizontalHeader();
        const int before = header->sectionSize(AMOUNT);
        // The user drags the amount column's right edge 40 px to the left.
        const int edge = header->sectionViewportPosition(AMOUNT) + before - 1;
        const int y = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
        QTest::mouseMove(header->viewport(), QPoint(edge - 20, y));
        QTest::mouseMove(header->viewport(), QPoint(edge - 40, y));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge - 40, y));
        const int dragged = header->sectionSize(AMOUNT);
        ASSERT_LT(dragged, before);

        t.model.set_rows(seeded_items());
        t.view.viewport()->repaint();  // its cut amount does not widen it again
        QApplication::processEvents();
        EXPECT_EQ(header->sectionSize(AMOUNT), dragged);
        EXPECT_FALSE(t.cut_cells(AMOUNT).isEmpty());
        // Its cut cells still show their whole text in the tooltip.
        EXPECT_EQ(cut_cell_tooltip(&t.view, t.model.index(6, AMOUNT)), "RSD 9,999,999.99");
    }
}

TEST(TableColumns, TheTooltipOfACutCellShowsItsWholeTextAsPlainText) {
    std::vector<Item> items = seeded_items();
    items[2].name = "<b>Sto</b> " + long_name();
    Table t(std::move(items), 700);
    const QRect cell = t.view.visualRect(t.model.index(2, NAME));
    QHelpEvent help(QEvent::ToolTip, cell.center(), t.view.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(t.view.viewport(), &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("&lt;b&gt;Sto&lt;/b&gt; " + long_name().toHtmlEscaped())) << QToolTip::text().toStdString();
    QToolTip::hideText();

    // A cell shown whole has no tooltip of its own.
    const QRect code = t.view.visualRect(t.model.index(2, CODE));
    QHelpEvent plain(QEvent::ToolTip, code.center(), t.view.viewport()->mapToGlobal(code.center()));
    QApplication::sendEvent(t.view.viewport(), &plain);
    EXPECT_FALSE(QToolTip::isVisible() && QToolTip::text().contains("M00003"));
}

namespace {

// A model that resets as it goes (as a QTableWidget's own model does), and counts what it is
// asked meanwhile: a view that owns it has deleted its header by then.
class ResettingModel : public QAbstractTableModel {
public:
    ResettingModel(QObject* parent, int* asked_while_going) : QAbstractTableModel(parent), asked_(asked_while_going) {}
    ~ResettingModel() override {
        going_ = true;
        beginResetModel();
        rows_ = 0;
        endResetModel();
    }
    void add_rows(int n) {
        beginInsertRows({}, rows_, rows_ + n - 1);
        rows_ += n;
        endInsertRows();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return note(), parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return note(), parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        note();
        return role == Qt::DisplayRole ? QVariant(QString("M%1").arg(index.row(), 5, 10, QChar('0'))) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        note();
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    void note() const {
        if (going_) ++*asked_;
    }
    int* asked_;
    int rows_ = 3;
    bool going_ = false;
};

}  // namespace

TEST(TableColumns, AViewGoingWithAModelThatResetsAsItGoesIsLeftAlone) {
    struct Case {
        const char* name;
        bool shown;
        bool fit_queued;  // rows inserted just before: a fit waits for the event loop
    };
    for (const Case& c : {Case{"hidden", false, false}, Case{"shown", true, false}, Case{"with a fit queued", true, true}}) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        {
            QWidget tab;
            auto* view = new QTableView(&tab);
            view->setModel(new ResettingModel(view, &asked));  // made after the view's header
            apply_table_style(view);
            if (c.shown) {
                tab.resize(600, 400);
                tab.show();
                QApplication::processEvents();
            }
            EXPECT_GE(view->columnWidth(0), view->horizontalHeader()->sectionSizeHint(0));
            if (c.fit_queued) static_cast<ResettingModel*>(view->model())->add_rows(5000);
        }
        QApplication::processEvents();
        EXPECT_EQ(asked, 0);
    }

    // A table widget resets its own model as it goes.
    auto table = std::make_unique<QTableWidget>(3, 2);
    table->setItem(0, 0, new QTableWidgetItem("M00001"));
    apply_table_style(table.get());
    table->show();
    QApplication::processEvents();
    table.reset();
    QApplication::processEvents();
}

TEST(TableColumns, ALargerFontWidensTheWholeColumnsAsTheyAreDrawn) {
    Table t(seeded_items(), 1400);
    ASSERT_TRUE(t.cut_cells(AMOUNT).isEmpty());
    QFont larger = t.view.font();
    larger.setPointSizeF(larger.pointSizeF() * 1.6);
    t.view.setFont(larger);
    t.view.viewport()->repaint();  // drawn cut in the larger font: widened at the next turn
    QApplication::processEvents();
    t.view.viewport()->repaint();
    QApplication::processEvents();
    for (int c : {CODE, AMOUNT, STATUS}) EXPECT_TRUE(t.cut_cells(c).isEmpty()) << c;
}
