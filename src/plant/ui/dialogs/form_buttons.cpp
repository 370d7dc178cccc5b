/*
 * Builds the row of cancel and save buttons at the bottom of each edit dialog. One private helper
 * creates both buttons with the dialog as their parent, appends them right-aligned as a new row of
 * the given layout, makes save the Enter button and connects cancel to reject. The two public
 * overloads differ only in the save caption and in what they hand back. Neither connects save, so
 * the caller has to.
 */
#include "plant/ui/dialogs/form_buttons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

// Cancel and save, right-aligned; cancel rejects the dialog.
std::pair<QPushButton*, QPushButton*> button_row(QDialog* dialog, QVBoxLayout* layout, const QString& save_text) {
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(tq("button_cancel", "Otkaži"), dialog);
    auto* save = new QPushButton(save_text, dialog);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    set_enter_button(save);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return {cancel, save};
}

}  // namespace

void add_form_buttons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& cancel, QPushButton*& save) {
    std::tie(cancel, save) = button_row(dialog, layout, tq("button_save", "💾 Sačuvaj"));
}

QPushButton* add_form_buttons(QDialog* dialog, QVBoxLayout* layout, const QString& save_text) {
    // The cancel button is still created and connected to reject; only the save button is handed
    // back.
    return button_row(dialog, layout, save_text).second;
}

}  // namespace torva::plant
