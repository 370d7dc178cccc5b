#pragma once
// The parts every list tab is built from: the search row, the row of action buttons and the
// record table's set-up.
#include <QString>

class QAbstractItemModel;
class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

namespace torva::plant {

// How many characters wide a tab's chooser of names stays (see keep_chooser_narrow).
inline constexpr int TAB_CHOOSER_LENGTH = 16;

// "🔍 Pretraga:" and a search field with `placeholder`, as one row added to `layout`.
QLineEdit* add_search_row(QWidget* owner, QBoxLayout* layout, const QString& placeholder);

// A left-aligned row of buttons with a stretch at its end, added to `layout` when built.
class ButtonRow {
public:
    ButtonRow(QWidget* owner, QBoxLayout* layout);
    ~ButtonRow();
    ButtonRow(const ButtonRow&) = delete;
    ButtonRow& operator=(const ButtonRow&) = delete;

    // A button captioned by `key` (its tooltip by `tip_key`, none when null).
    QPushButton* add(const char* key, const char* fallback, const char* tip_key = nullptr, const char* tip = nullptr);
    // A gray vertical bar with 10 pixels of space on both sides.
    void add_separator();
    // Any other widget of the row (a label, a filter list), in its place.
    void add_widget(QWidget* widget);

private:
    QWidget* owner_;
    QBoxLayout* layout_;
    QHBoxLayout* row_;
};

// A record table over `model`: whole-row selection of one row, no editing, alternating rows,
// the last column stretching and the common table style (the model's text colours, columns
// fitted to their texts).
void setup_record_table(QTableView* table, QAbstractItemModel* model);
// A new table view set up so over `model`.
QTableView* make_record_table_view(QWidget* parent, QAbstractItemModel& model);

}  // namespace torva::plant
