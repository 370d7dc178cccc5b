#include "suite/ui/table_setup.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QEvent>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

#include "widgets/table_colors.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

void set_up_table(QTableView* view, QAbstractItemModel* model, QAbstractItemView::SelectionMode mode) {
    view->setModel(model);
    apply_table_style(view, SUITE_SELECTION);
    show_item_text_colors(view, SelectedItemText::OwnColor);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(mode);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setVisible(false);
    fit_columns_when_filled(view);
}

namespace {

// The coloured-text delegate draws inside the item's text margins once more; without these
// pixels a coloured number the width of its column shows as "5,870....".
constexpr int COLOURED_TEXT_MARGINS = 8;

// Fits the columns of one view: each to its caption and texts (at most
// MAX_FITTED_COLUMN_WIDTH), the last left to stretch; when they are together wider than the
// view, the widest gives up width (down to MIN_SHARED_COLUMN_WIDTH and never below its
// caption, eliding its texts) so the last column's texts still show. Refits when the model is filled again or the view resized.
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableView* view) : QObject(view), view_(view) {
        setObjectName(QStringLiteral("columnFitter"));
        view->viewport()->installEventFilter(this);
    }

    void fit() {
        QHeaderView* h = view_->horizontalHeader();
        const int count = h->count();
        if (count == 0) return;
        const int fitted = h->stretchLastSection() ? count - 1 : count;
        int total = 0;
        for (int c = 0; c < fitted; ++c) {
            const int wanted =
                std::min(std::max(view_->QAbstractItemView::sizeHintForColumn(c) + COLOURED_TEXT_MARGINS,
                                  h->sectionSizeHint(c)),
                         MAX_FITTED_COLUMN_WIDTH);
            h->resizeSection(c, wanted);
            total += wanted;
        }
        if (fitted == count) return;
        const int last = std::max(view_->QAbstractItemView::sizeHintForColumn(count - 1), h->sectionSizeHint(count - 1));
        int excess = total + last - view_->viewport()->width();
        // A column keeps its caption whole.
        auto floor = [h](int c) { return std::max(MIN_SHARED_COLUMN_WIDTH, h->sectionSizeHint(c)); };
        while (excess > 0) {
            int widest = -1;
            for (int c = 0; c < fitted; ++c)
                if (h->sectionSize(c) > floor(c) && (widest < 0 || h->sectionSize(c) > h->sectionSize(widest)))
                    widest = c;
            if (widest < 0) break;
            const int give = std::min(excess, h->sectionSize(widest) - floor(widest));
            h->resizeSection(widest, h->sectionSize(widest) - give);
            excess -= give;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_->viewport() && event->type() == QEvent::Resize) fit();
        return false;
    }

private:
    QTableView* view_;
};

}  // namespace

void fit_columns_when_filled(QTableView* view) {
    // One fitter per view, so a model shown later replaces the earlier model's hooks.
    delete view->findChild<QObject*>(QStringLiteral("columnFitter"), Qt::FindDirectChildrenOnly);
    QAbstractItemModel* model = view->model();
    if (!model) return;
    auto* fitter = new ColumnFitter(view);
    // Captions and texts whole: the default width cuts "Gross Requirement" to "ross Requireme".
    auto fit = [fitter] { fitter->fit(); };
    QObject::connect(model, &QAbstractItemModel::modelReset, fitter, fit);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, fitter, fit);
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, fitter, fit);
    fitter->fit();
}

void show_model(QTableView* view, QAbstractItemModel* model) {
    if (view->model() == model) return;
    view->setModel(model);
    fit_columns_when_filled(view);
}

void add_button_row(QBoxLayout* layout, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    for (QPushButton* b : buttons) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch();
    layout->addLayout(row);
}

RefreshCloseButtons add_refresh_close_row(QBoxLayout* layout) {
    RefreshCloseButtons b{new QPushButton(QStringLiteral("🔄 Refresh")), new QPushButton(QStringLiteral("❌ Close"))};
    auto* row = new QHBoxLayout;
    row->addWidget(b.refresh);
    row->addStretch();
    row->addWidget(b.close);
    layout->addLayout(row);
    return b;
}

}  // namespace torva::suite
