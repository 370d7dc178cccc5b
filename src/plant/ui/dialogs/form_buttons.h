#pragma once
// The button row under the form of the program's edit dialogs.
class QDialog;
class QPushButton;
class QVBoxLayout;

namespace torva::plant {

// Adds "Otkaži" (rejects the dialog) and "💾 Sačuvaj", right-aligned, as the last row of
// `layout`; the caller connects save.
void add_form_buttons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& cancel, QPushButton*& save);

}  // namespace torva::plant
