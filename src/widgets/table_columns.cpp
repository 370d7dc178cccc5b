#include "widgets/table_columns.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "widgets/model_roles.h"
#include "widgets/next_turn.h"
#include "widgets/table_colors.h"

namespace torva {

namespace {

const char* const FITTER_NAME = "tableColumnFitter";

// A pixel beyond a text's measured advance, so that no rounding of the style's own layout
// elides a text its column was fitted to.
constexpr int TEXT_SLACK = 1;

// A text's advance in whole pixels, rounded up.
int advance(const QFontMetricsF& metrics, const QString& text) {
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
}

const QStyle* style_of(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

bool is_name_column(const QAbstractItemModel& model, int column) {
    return model.headerData(column, Qt::Horizontal, ColumnKindRole).toInt() == static_cast<int>(ColumnKind::Name);
}

// The option a view starts each cell's option from (as QAbstractItemView::initViewItemOption
// sets it): the style lays a cell's text out from it.
QStyleOptionViewItem view_item_option(const QAbstractItemView* view) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.decorationAlignment = Qt::AlignCenter;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = view->textElideMode();
    option.locale = view->locale();
    // A table lays the text out over the whole cell, as it draws the selection.
    option.showDecorationSelected =
        qobject_cast<const QTableView*>(view) ||
        view->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, view);
    return option;
}

// The rows measured of a table of `rows` rows whose rows `first_shown` to `last_shown` are in
// view (-1: none): see the header. A row may come twice.
std::vector<int> sample_rows(int rows, int first_shown, int last_shown) {
    std::vector<int> out;
    if (rows <= FIT_HEAD_ROWS + FIT_SPREAD_ROWS) {
        out.reserve(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) out.push_back(r);
        return out;
    }
    out.reserve(FIT_HEAD_ROWS + FIT_SPREAD_ROWS + 64);
    for (int r = 0; r < FIT_HEAD_ROWS; ++r) out.push_back(r);
    if (first_shown >= 0) {
        // A screen holds some tens of rows; more than a head's worth would be a giant screen.
        const int last = std::min({last_shown < 0 ? rows - 1 : last_shown, rows - 1, first_shown + FIT_HEAD_ROWS});
        for (int r = std::max(first_shown, FIT_HEAD_ROWS); r <= last; ++r) out.push_back(r);
    }
    const long long rest = rows - FIT_HEAD_ROWS;
    for (int i = 0; i < FIT_SPREAD_ROWS; ++i)
        out.push_back(FIT_HEAD_ROWS + static_cast<int>((rest - 1) * i / (FIT_SPREAD_ROWS - 1)));
    return out;
}

// The largest level in [low, high] at which `total(level)` stays within `room` (`low` when even
// that one does not); `total` grows with the level.
int level_within(int low, int high, int room, const std::function<int(int)>& total) {
    while (low < high) {
        const int mid = low + (high - low + 1) / 2;
        if (total(mid) <= room)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

// The fitter is a child of its view. A view goes in steps: its destructors run, it tells
// `destroyed`, then it deletes its children in the order they were made, its header before a
// model it owns (a QTableWidget's, say) and that model before the fitter. A model may reset as
// it goes, so from `destroyed` on the fitter listens to nothing and touches neither the view
// nor its header.
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableView* view) : QObject(view), view_(view) {
        setObjectName(QString::fromLatin1(FITTER_NAME));
        view->viewport()->installEventFilter(this);
        connect(view, &QObject::destroyed, this, [this] { release(); });
        header();
    }

    void refit() {
        if (!view_) return;
        attach();
        measure();
        layout();
    }

    // A cell of `column` was drawn with `option`: a whole column whose text shows cut widens.
    // Every cell drawn comes here, so a text that fits costs one look-up of its width.
    void drawn(const QStyleOptionViewItem& option, int column) {
        if (!view_ || !model_ || option.text.isEmpty()) return;
        if (column < 0 || column >= static_cast<int>(need_.size()) || user_sized_[static_cast<std::size_t>(column)])
            return;
        if (is_name_column(*model_, column)) return;  // names are elided by design
        int width = 0;
        constexpr auto beside_text = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator;
        if ((option.features & beside_text) || option.text.contains(QChar::LineSeparator) ||
            option.text.contains(QLatin1Char('\n'))) {
            // Not laid out as the margins were measured: the style's own rectangle decides.
            if (!cell_text_cut(option)) return;
            width = cell_text_width(option);
        } else {
            // The cell is the column less the grid; its text has the cell's margins less the
            // grid and the slack (see cell_margin).
            width = text_width(option.font, option.text);
            if (!header_ || width + margin_ <= header_->sectionSize(column)) return;
        }
        const int wanted = width + margin_;
        if (wanted <= need_[static_cast<std::size_t>(column)]) return;
        need_[static_cast<std::size_t>(column)] = wanted;
        schedule(false);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (view_ && event->type() == QEvent::Resize && watched == view_->viewport()) {
            if (view_->model() != model_)
                refit();
            else
                layout();
        }
        return false;
    }

private:
    // The view is going: nothing of it is read from here on.
    void release() {
        if (model_) disconnect(model_, nullptr, this, nullptr);
        if (header_) disconnect(header_, nullptr, this, nullptr);
        view_ = nullptr;
        model_ = nullptr;
        header_ = nullptr;
    }

    // The view's horizontal header, listened to for the user's resizing (a header set on the
    // view later replaces the first).
    QHeaderView* header() {
        QHeaderView* current = view_->horizontalHeader();
        if (current != header_) {
            if (header_) disconnect(header_, nullptr, this, nullptr);
            header_ = current;
            if (current)
                connect(current, &QHeaderView::sectionResized, this,
                        [this](int logical, int, int) { note_resized(logical); });
        }
        return current;
    }

    // Listens to the view's current model.
    void attach() {
        if (model_ == view_->model()) return;
        if (model_) disconnect(model_, nullptr, this, nullptr);
        model_ = view_->model();
        need_.clear();
        user_sized_.clear();
        if (!model_) return;
        connect(model_, &QAbstractItemModel::modelReset, this, [this] { refit(); });
        connect(model_, &QAbstractItemModel::headerDataChanged, this, [this] { refit(); });
        // Insertions and removals may come in many small steps: measured once they are done.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                            &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
            connect(model_, signal, this, [this] { schedule(true); });
    }

    // The advance of `text` in `font`, remembered for the view's own font: a refresh or a
    // repaint shows mostly the texts already measured.
    int text_width(const QFont& font, const QString& text) {
        if (font != view_->font()) return advance(QFontMetricsF(font), text);
        if (font != widths_font_ || widths_.size() >= MAX_REMEMBERED_WIDTHS) {
            widths_.clear();
            widths_font_ = font;
        }
        const auto known = widths_.constFind(text);
        if (known != widths_.cend()) return *known;
        const int width = advance(QFontMetricsF(font), text);
        widths_.insert(text, width);
        return width;
    }

    // The widths the cell's margins add to a text (the same for every cell of the view).
    int cell_margin() const {
        constexpr int probe = 1000;
        QStyleOptionViewItem option = view_item_option(view_);
        option.features |= QStyleOptionViewItem::HasDisplay;
        option.text = QStringLiteral("0");
        option.rect = QRect(0, 0, probe, option.fontMetrics.height() + 8);
        const int grid = view_->showGrid() ? 1 : 0;
        return probe - cell_text_rect(option).width() + grid + TEXT_SLACK;
    }

    // need_: per column, the widest text of the sampled rows with its cell's margins.
    void measure() {
        const int columns = model_ ? model_->columnCount(view_->rootIndex()) : 0;
        need_.assign(static_cast<std::size_t>(columns), 0);
        if (static_cast<int>(user_sized_.size()) != columns) user_sized_.assign(static_cast<std::size_t>(columns), 0);
        if (columns == 0) return;
        const QHeaderView* header = this->header();
        if (!header) return;
        margin_ = cell_margin();
        const int rows = model_->rowCount(view_->rootIndex());
        const int first_shown = view_->isVisible() ? view_->rowAt(0) : -1;
        const int last_shown = view_->isVisible() ? view_->rowAt(view_->viewport()->height() - 1) : -1;

        // Texts as the delegate shows them (numbers in the view's locale, say).
        std::vector<const QStyledItemDelegate*> delegates(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            delegates[static_cast<std::size_t>(c)] = qobject_cast<const QStyledItemDelegate*>(
                view_->itemDelegateForColumn(c) ? view_->itemDelegateForColumn(c) : view_->itemDelegate());
        const QFont font = view_->font();
        const QFontMetricsF metrics(font);
        const QLocale locale = view_->locale();
        // Measuring is the costly part: per column only its longest texts are measured.
        std::vector<std::vector<QString>> texts(static_cast<std::size_t>(columns));
        for (int r : sample_rows(rows, first_shown, last_shown)) {
            for (int c = 0; c < columns; ++c) {
                if (header->isSectionHidden(c)) continue;
                const QModelIndex index = model_->index(r, c, view_->rootIndex());
                const QVariant value = index.data(Qt::DisplayRole);
                if (!value.isValid()) continue;
                const QStyledItemDelegate* delegate = delegates[static_cast<std::size_t>(c)];
                QString text = delegate ? delegate->displayText(value, locale) : value.toString();
                if (text.isEmpty()) continue;
                const QVariant own_font = index.data(Qt::FontRole);
                if (own_font.isValid()) {
                    const int width = text_width(qvariant_cast<QFont>(own_font).resolve(font), text);
                    int& need = need_[static_cast<std::size_t>(c)];
                    need = std::max(need, width + margin_);
                } else {
                    texts[static_cast<std::size_t>(c)].push_back(std::move(text));
                }
            }
        }
        for (int c = 0; c < columns; ++c) {
            std::vector<QString>& column = texts[static_cast<std::size_t>(c)];
            std::sort(column.begin(), column.end(), [](const QString& a, const QString& b) {
                return a.size() != b.size() ? a.size() > b.size() : a < b;
            });
            column.erase(std::unique(column.begin(), column.end()), column.end());
            int& need = need_[static_cast<std::size_t>(c)];
            const std::size_t measured = std::min<std::size_t>(column.size(), FIT_MEASURED_TEXTS);
            for (std::size_t i = 0; i < measured; ++i) need = std::max(need, text_width(font, column[i]) + margin_);
        }
    }

    // Shares the view's width among the columns (see the header).
    void layout() {
        if (!view_) return;
        QHeaderView* header = this->header();
        if (!header) return;
        const int count = header->count();
        if (!model_ || count == 0 || static_cast<int>(need_.size()) != count) return;
        struct Column {
            int logical;
            int width;  // as wanted now
            int floor;  // the narrowest it is made
            int full;   // the widest it grows into room left over
            bool shared;  // a name column, which gives up and takes room
        };
        std::vector<Column> columns;
        for (int v = 0; v < count; ++v) {
            const int c = header->logicalIndex(v);
            if (header->isSectionHidden(c)) continue;
            const auto i = static_cast<std::size_t>(c);
            if (user_sized_[i]) {
                const int kept = header->sectionSize(c);
                columns.push_back({c, kept, kept, kept, false});
                continue;
            }
            const int caption = header->sectionSizeHint(c);
            if (is_name_column(*model_, c)) {
                const int width = std::max(caption, std::min(need_[i], MAX_NAME_COLUMN_WIDTH));
                columns.push_back({c, width, std::min(width, std::max(caption, MIN_NAME_COLUMN_WIDTH)),
                                   std::max(width, need_[i]), true});
            } else {
                const int width = std::max(caption, std::min(need_[i], MAX_WHOLE_COLUMN_WIDTH));
                columns.push_back({c, width, width, width, false});
            }
        }
        if (columns.empty()) return;
        const bool stretch = header->stretchLastSection();
        const int room = view_->viewport()->width();
        auto sum = [&](auto&& width_of) {
            int total = 0;
            for (const Column& col : columns) total += width_of(col);
            return total;
        };
        const int wanted = sum([](const Column& col) { return col.width; });
        if (wanted > room) {
            // The widest names give up width first, all down to one level.
            auto at = [](const Column& col, int level) {
                return col.shared ? std::max(col.floor, std::min(col.width, level)) : col.width;
            };
            const auto total = [&](int l) { return sum([&](const Column& col) { return at(col, l); }); };
            const int level = level_within(0, wanted, room, total);
            for (Column& col : columns) col.width = at(col, level);
        } else if (wanted < room) {
            // Room left over goes to cut names (the stretching last column takes the rest).
            const std::size_t last = columns.size() - 1;
            auto at = [&](const Column& col, int level) {
                const bool grows = col.shared && !(stretch && &col == &columns[last]);
                return grows ? std::min(col.full, std::max(col.width, level)) : col.width;
            };
            const int high = sum([](const Column& col) { return col.full; });
            const auto total = [&](int l) { return sum([&](const Column& col) { return at(col, l); }); };
            const int level = level_within(0, high, room, total);
            for (Column& col : columns) col.width = at(col, level);
        }
        fitting_ = true;
        for (const Column& col : columns)
            if (!user_sized_[static_cast<std::size_t>(col.logical)] && header->sectionSize(col.logical) != col.width)
                header->resizeSection(col.logical, col.width);
        fitting_ = false;
    }

    // A column the user drags keeps its width; the stretching last column is the header's.
    void note_resized(int logical) {
        if (!view_ || fitting_ || QGuiApplication::mouseButtons() == Qt::NoButton) return;
        QHeaderView* header = header_;
        if (!header) return;
        if (logical < 0 || logical >= static_cast<int>(user_sized_.size())) return;
        int last_shown = -1;
        for (int v = header->count() - 1; v >= 0 && last_shown < 0; --v)
            if (!header->isSectionHidden(header->logicalIndex(v))) last_shown = header->logicalIndex(v);
        if (header->stretchLastSection() && logical == last_shown) return;
        user_sized_[static_cast<std::size_t>(logical)] = 1;
    }

    // A fit at the next turn of the event loop, once however often it is asked for.
    void schedule(bool remeasure) {
        remeasure_pending_ = remeasure_pending_ || remeasure;
        next_fit_.ask();
    }

    void scheduled_fit() {
        if (!view_) return;
        const bool remeasure = remeasure_pending_ || view_->model() != model_;
        remeasure_pending_ = false;
        if (remeasure)
            refit();
        else
            layout();
    }

    static constexpr int MAX_REMEMBERED_WIDTHS = 4096;

    QTableView* view_;  // none once the view is going
    QPointer<QHeaderView> header_;
    QPointer<QAbstractItemModel> model_;
    std::vector<int> need_;
    std::vector<char> user_sized_;
    int margin_ = 0;
    bool fitting_ = false;
    bool remeasure_pending_ = false;
    NextTurn next_fit_{this, [this] { scheduled_fit(); }};
    QHash<QString, int> widths_;
    QFont widths_font_;
};

ColumnFitter* fitter_of(const QAbstractItemView* view) {
    return view ? view->findChild<ColumnFitter*>(QString::fromLatin1(FITTER_NAME), Qt::FindDirectChildrenOnly)
                : nullptr;
}

}  // namespace

void fit_table_columns(QTableView* view) {
    if (!view) return;
    ColumnFitter* fitter = fitter_of(view);
    if (!fitter) fitter = new ColumnFitter(view);
    fitter->refit();
}

void refit_table_columns(QTableView* view) {
    if (ColumnFitter* fitter = fitter_of(view)) fitter->refit();
}

QRect cell_text_rect(const QStyleOptionViewItem& option) {
    const QStyle* style = style_of(option);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    return style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget).adjusted(margin, 0, -margin, 0);
}

bool cell_text_cut(const QStyleOptionViewItem& option) {
    if (option.text.isEmpty()) return false;
    if (option.text.contains(QChar::LineSeparator) || option.text.contains(QLatin1Char('\n'))) return true;
    return cell_text_width(option) > cell_text_rect(option).width();
}

int cell_text_width(const QStyleOptionViewItem& option) { return advance(QFontMetricsF(option.font), option.text); }

QString cut_cell_tooltip(const QAbstractItemView* view, const QModelIndex& index) {
    if (!view || !index.isValid()) return {};
    const auto* delegate = dynamic_cast<const TableCellDelegate*>(view->itemDelegateForIndex(index));
    if (!delegate) return {};
    QStyleOptionViewItem option = view_item_option(view);
    option.rect = view->visualRect(index);
    return delegate->cut_text(option, index);
}

namespace table_detail {

void cell_drawn(const QAbstractItemView* view, const QStyleOptionViewItem& option, int column) {
    if (ColumnFitter* fitter = fitter_of(view)) fitter->drawn(option, column);
}

}  // namespace table_detail

}  // namespace torva
