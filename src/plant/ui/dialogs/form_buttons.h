#pragma once
// The button pair that ends every form dialog of the working program: right-aligned
// "Otkaži" (rejects the dialog) and "💾 Sačuvaj" (the caller connects it to its save).
class QDialog;
class QPushButton;
class QVBoxLayout;

namespace torva::plant {

void add_form_buttons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& cancel, QPushButton*& save);

}  // namespace torva::plant
