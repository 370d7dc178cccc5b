/*
 * Builds the shared pieces of the list tabs from Qt widgets and layouts: a labelled search field,
 * a row of buttons that is filled first and placed later, and the common set-up of a read-only
 * record table. Every widget is parented to the given owner. Each new row layout is handed to the
 * caller's layout, which takes ownership of it through addLayout.
 */
#include "plant/ui/list_tab_parts.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

QLineEdit* add_search_row(QWidget* owner, QBoxLayout* layout, const QString& placeholder) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(tq("search_label", "🔍 Pretraga:"), owner));
    auto* input = new QLineEdit(owner);
    input->setPlaceholderText(placeholder);
    row->addWidget(input);
    layout->addLayout(row);
    return input;
}

ButtonRow::ButtonRow(QWidget* owner, QBoxLayout* layout) : owner_(owner), layout_(layout), row_(new QHBoxLayout()) {}

// The stretch goes in last so that the buttons stay left-aligned. The row joins `layout` only at
// destruction, so it lands after any rows added to `layout` while the ButtonRow is still alive.
ButtonRow::~ButtonRow() {
    row_->addStretch();
    layout_->addLayout(row_);
}

QPushButton* ButtonRow::add(const char* key, const char* fallback, const char* tip_key, const char* tip) {
    auto* button = new QPushButton(tq(key, fallback), owner_);
    if (tip_key) button->setToolTip(tq(tip_key, tip));
    row_->addWidget(button);
    return button;
}

void ButtonRow::add_separator() {
    auto* separator = new QLabel("|", owner_);
    separator->setStyleSheet("color: gray; margin-left: 10px; margin-right: 10px;");
    row_->addWidget(separator);
}

void ButtonRow::add_widget(QWidget* widget) { row_->addWidget(widget); }

void setup_record_table(QTableView* table, QAbstractItemModel* model) {
    table->setModel(model);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    apply_table_style(table);
}

// setModel does not take ownership, so the model must outlive the view or be detached from it
// first.
QTableView* make_record_table_view(QWidget* parent, QAbstractItemModel& model) {
    auto* table = new QTableView(parent);
    setup_record_table(table, &model);
    return table;
}

}  // namespace torva::plant
