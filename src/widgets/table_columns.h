#pragma once
// How the data tables of both windows size their columns (part of the common table style,
// installed by apply_table_style).
//
// Each column is as wide as its caption and the texts it shows, measured on a bounded sample
// of rows with the font metrics of the texts as displayed (never Qt's size hints over every
// row, whose text layout made a refresh of 10,000 rows several times slower than the read):
//   - every row of a table of up to FIT_HEAD_ROWS + FIT_SPREAD_ROWS rows; of a longer one the
//     first FIT_HEAD_ROWS rows, the rows in view and FIT_SPREAD_ROWS rows spread evenly over
//     the rest;
//   - of each column's sampled texts the FIT_MEASURED_TEXTS longest (in characters) are
//     measured;
//   - a cell of a whole-kind column (codes, numbers, amounts, dates, statuses) that is drawn
//     cut all the same, a row the sample missed, widens its column at once.
// The model tells a column's kind through ColumnKindRole of its horizontal header
// (ColumnKind::Name for names and descriptions; any other column is whole).
//
// Widths, when the view is filled, resized, or a cut cell is drawn:
//   - a whole column is as wide as its widest text (at most MAX_WHOLE_COLUMN_WIDTH) and never
//     narrower: where they do not all fit, the view scrolls rather than cut an amount;
//   - a name column starts at most MAX_NAME_COLUMN_WIDTH wide; where the columns do not fit,
//     the widest names give up width first, down to MIN_NAME_COLUMN_WIDTH (or their caption);
//     where room is left over, cut names take it, up to their longest text;
//   - no column is narrower than its caption; the last column still stretches to the edge;
//   - a column the user resized keeps the user's width.
// A cut cell's text is elided and its whole text shows in its tooltip (the cell delegate of
// widgets/table_colors.h).
#include <QString>

class QAbstractItemView;
class QModelIndex;
class QRect;
class QStyleOptionViewItem;
class QTableView;

namespace torva {

inline constexpr int MAX_WHOLE_COLUMN_WIDTH = 480;
inline constexpr int MAX_NAME_COLUMN_WIDTH = 320;
inline constexpr int MIN_NAME_COLUMN_WIDTH = 80;
inline constexpr int FIT_HEAD_ROWS = 100;
inline constexpr int FIT_SPREAD_ROWS = 100;
inline constexpr int FIT_MEASURED_TEXTS = 12;

// Sizes the columns of `view` as above, now and from then on (each time its model is reset or
// its rows inserted or removed, its captions change or the view is resized). Call it once the
// model is set; a model set later is taken up by refit_table_columns or at the next resize.
void fit_table_columns(QTableView* view);
// Measures and sizes the columns again now (after setModel, say).
void refit_table_columns(QTableView* view);

// The rectangle a cell's text is drawn in, for an option initialised for the cell
// (QStyledItemDelegate::initStyleOption): the style's text rectangle less its text margins.
QRect cell_text_rect(const QStyleOptionViewItem& option);
// Whether the text of such an option is cut in its cell: wider than the text rectangle, or
// on more than one line.
bool cell_text_cut(const QStyleOptionViewItem& option);
// The width of such an option's text in whole pixels (rounded up).
int cell_text_width(const QStyleOptionViewItem& option);
// The tooltip of the cell at `index` of `view` as drawn now: its whole text (as plain text)
// when the cell shows it cut, else empty.
QString cut_cell_tooltip(const QAbstractItemView* view, const QModelIndex& index);

namespace table_detail {
// A cell of `column` of `view` was drawn with `option` (initialised for the cell): where its
// text shows cut, a whole column widens to show it (at the next turn of the event loop).
void cell_drawn(const QAbstractItemView* view, const QStyleOptionViewItem& option, int column);
}  // namespace table_detail

}  // namespace torva
