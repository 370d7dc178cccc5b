#pragma once
// The button row under the form of the program's edit dialogs.
class QDialog;
class QPushButton;
class QString;
class QVBoxLayout;

namespace torva::plant {

// Adds "Otkaži" (rejects the dialog) and "💾 Sačuvaj", right-aligned, as the last row of
// `layout`; the caller connects save. Enter in the dialog saves (set_enter_button).
void add_form_buttons(QDialog* dialog, QVBoxLayout* layout, QPushButton*& cancel, QPushButton*& save);
// The same with the save button captioned `save_text`; returns the save button.
QPushButton* add_form_buttons(QDialog* dialog, QVBoxLayout* layout, const QString& save_text);

}  // namespace torva::plant
