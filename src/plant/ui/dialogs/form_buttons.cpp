#include "plant/ui/dialogs/form_buttons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/qt_text.h"

namespace torva::plant {

void add_form_buttons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& cancel, QPushButton*& save) {
    auto* row = new QHBoxLayout();
    row->addStretch();
    cancel = new QPushButton(tq("button_cancel", "Otkaži"), dialog);
    save = new QPushButton(tq("button_save", "💾 Sačuvaj"), dialog);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

}  // namespace torva::plant
