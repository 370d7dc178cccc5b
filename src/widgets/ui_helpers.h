#pragma once
// The shared ways every tab and dialog talks to the user: three message boxes, an about box, a
// Yes/No question, a choice among named buttons, the save-file and open-file dialogs for
// workbooks, a whole-number input, a text input (masked for passwords), and one style for every
// data table. Tabs and dialogs show boxes and file dialogs ONLY through these
// functions. None of them logs or translates: callers pass texts already looked up with t()
// (tq() gives a QString). Message texts are always shown as plain text, never as rich text.
//
// ---------------------------------------------------------------------------------------
// The dialog responder: the one seam for tests
//
// When a responder is installed, every function below (except apply_table_style) builds a
// DialogRequest, hands it to the responder instead of opening a dialog, and uses the
// DialogResponse it returns. With no responder the real modal Qt dialogs appear. So a test
// never blocks on a modal dialog, answers each question and sees what was shown (kind,
// title, text).
//
// Tests normally use the helper torva::testing::ScriptedDialogs (tests/support/
// scripted_dialogs.h), which installs a responder for its lifetime, answers questions from a
// queue and records every request:
//
//     ScriptedDialogs dialogs;          // from here on no real dialog opens
//     dialogs.yes();                    // the next confirm_action answers Yes
//     dialogs.file(path);               // the next file dialog chooses `path`
//     dialogs.text("secret");           // the next text input is confirmed with "secret"
//     dialogs.choose("CSV");            // the next choice box answers its button "CSV"
//     tab.on_export_clicked();
//     ASSERT_EQ(dialogs.count(), 2);
//     EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
//     EXPECT_EQ(dialogs.last().title, "Uspešno");
//
// A responder of one's own: ScopedDialogResponder guard([](const DialogRequest& r) { ...
// return DialogResponse::yes(); });  (or set_dialog_responder(f) / set_dialog_responder({})).
//
// Extending: a new standard dialog gets one DialogKind, the fields it needs in DialogRequest
// (and, for a new answer type, DialogResponse), and a function here that builds the request,
// asks the responder when one is installed and otherwise runs the real Qt dialog.
// ---------------------------------------------------------------------------------------
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "widgets/number_field.h"

class QAbstractItemView;
class QLabel;
class QPushButton;
class QSpinBox;
class QFileDialog;
class QInputDialog;

namespace torva {

enum class DialogKind {
    Success,     // show_success_message: information box, OK
    Warning,     // show_warning_message: warning box, OK
    Error,       // show_error_message: critical box, OK
    Confirm,     // confirm_action: question box, Yes / No (No is the default)
    ExportFile,  // get_export_file_path: save-file dialog
    ImportFile,  // get_import_file_path: open-file dialog
    IntInput,    // get_int_input: whole-number input
    Dialog,      // run_dialog: one of the program's own dialogs, run modally
    TextInput,   // get_text_input: single-line text input, OK / Cancel (masked for passwords)
    Choice,      // ask_choice: a box with named buttons and Cancel
    About,       // show_about_message: the about box, OK
};

// "Success", "Warning", "Error", "Confirm", "ExportFile", "ImportFile", "IntInput", "Dialog",
// "TextInput", "Choice", "About".
const char* dialog_kind_name(DialogKind kind);

// What a function is about to show.
struct DialogRequest {
    DialogKind kind = DialogKind::Success;
    QWidget* parent = nullptr;
    QString title;      // the window title
    QString text;       // the message, the question, the input's label; for the file dialogs
                        // the file or folder they open on (export: home folder + proposed name;
                        // import: the start folder, by default the home folder)
    QString filter;     // file dialogs: the name filter ("Excel Files (*.xlsx);;All Files (*)")
    int value = 0;      // IntInput: start value, range and step
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    QDialog* dialog = nullptr;  // Dialog: the dialog to run (a test handler works its widgets)
    bool masked = false;        // TextInput: the entry is echoed as dots (a password)
    QStringList choices;        // Choice: the named buttons, in order
};

// The user's answer. Message boxes ignore it (they have only OK).
struct DialogResponse {
    bool accepted = false;  // Confirm: Yes; file dialogs: a file chosen; IntInput, TextInput: OK;
                            // Choice: a named button pressed
    QString path;           // file dialogs: the chosen path
    int int_value = 0;      // IntInput: the entered number; Dialog: the dialog's result
    QString text;           // TextInput: the entered text; Choice: the pressed button's name

    static DialogResponse ok() { return {true, {}, 0, {}}; }
    static DialogResponse yes() { return {true, {}, 0, {}}; }
    static DialogResponse no() { return {}; }
    static DialogResponse cancel() { return {}; }
    static DialogResponse file(const QString& chosen) { return {true, chosen, 0, {}}; }
    static DialogResponse number(int n) { return {true, {}, n, {}}; }
    static DialogResponse dialog_result(int result) { return {result != 0, {}, result, {}}; }
    static DialogResponse entered(const QString& entry) { return {true, {}, 0, entry}; }
    static DialogResponse chosen(const QString& name) { return {true, {}, 0, name}; }
};

using DialogResponder = std::function<DialogResponse(const DialogRequest&)>;

// Installs `responder` (an empty one removes it: real dialogs again); returns the previous
// one. For the GUI thread, like the dialogs themselves.
DialogResponder set_dialog_responder(DialogResponder responder);
bool has_dialog_responder();

// Installs a responder for its lifetime and puts the previous one back after it.
class ScopedDialogResponder {
public:
    explicit ScopedDialogResponder(DialogResponder responder);
    ~ScopedDialogResponder();
    ScopedDialogResponder(const ScopedDialogResponder&) = delete;
    ScopedDialogResponder& operator=(const ScopedDialogResponder&) = delete;

private:
    DialogResponder previous_;
};

// ---------------------------------------------------------------- the dialogs

// A modal information box with OK; returns when it is closed.
void show_success_message(QWidget* parent, const QString& title, const QString& message);
// A modal warning box with OK.
void show_warning_message(QWidget* parent, const QString& title, const QString& message);
// A modal critical (error) box with OK.
void show_error_message(QWidget* parent, const QString& title, const QString& message);
// The modal about box (the application's icon, when it has one), OK.
void show_about_message(QWidget* parent, const QString& title, const QString& message);
// A modal question box with Yes and No, No the default (Enter) and Escape button. True only
// for Yes.
bool confirm_action(QWidget* parent, const QString& title, const QString& question);

inline constexpr const char* EXCEL_FILE_FILTER = "Excel Files (*.xlsx);;All Files (*)";

// A save-file dialog "Izaberi lokaciju za export" on the home folder with `default_name`
// filled in, filter EXCEL_FILE_FILTER. The path exactly as chosen, or none when cancelled.
std::optional<QString> get_export_file_path(QWidget* parent, const QString& default_name = "export.xlsx");
// An open-file dialog on `start_folder` (empty: the home folder). The chosen path, or none
// when cancelled.
std::optional<QString> get_import_file_path(QWidget* parent, const QString& title = "Izaberi Excel fajl za import",
                                            const QString& file_filter = EXCEL_FILE_FILTER,
                                            const QString& start_folder = QString());
// A whole-number input starting at `value`, limited to minimum..maximum, stepping by `step`.
// The number entered, or none when cancelled.
std::optional<int> get_int_input(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                                 int maximum, int step = 1);

// A single-line text input with OK and Cancel; `masked` echoes the entry as dots (passwords).
// The text exactly as entered (possibly empty), or none when cancelled.
std::optional<QString> get_text_input(QWidget* parent, const QString& title, const QString& label,
                                      bool masked = false);

// A question box with one button per name of `choices` (in order) and the standard button
// Cancel (no "Save": each choice is itself the action). The name of the named button pressed,
// or none for Cancel or closing the box.
std::optional<QString> ask_choice(QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& choices);

// Runs one of the program's own dialogs modally (exec) and returns its result
// (QDialog::Accepted / Rejected). With a responder installed the responder runs it instead: a
// test fills the dialog's widgets, presses its buttons and answers the dialog's result, so no
// modal loop starts. The request's title is the dialog's window title.
int run_dialog(QDialog& dialog);

// Enter in a dialog does what its `save` button does, from whatever field has the focus: the
// save's own checks then refuse a field they do not read and the dialog stays open. A button
// that has the focus takes Enter itself, as it takes Space (Enter on a focused Cancel cancels);
// the buttons of `never` take no Enter at all (Refresh, Close, a page's actions). Escape
// cancels, as Qt's dialogs do. With no `save` (a dialog that saves nothing) Enter presses no
// button. Call it once the buttons stand in the dialog.
void set_enter_button(QPushButton* save, std::initializer_list<QPushButton*> never = {});

// The look of a whole program: the Fusion style, and room at the end of every group-box title,
// since Qt measures a colour emoji narrower than it draws it and would cut the title's last
// letters. Call once, after the QApplication is made.
void apply_application_style();

// The colours of a table's selected rows.
struct TableSelectionColors {
    QString background;
    QString text;
    // A light selection on which the items' own text colours stay readable, so selected rows
    // keep them (else selected texts take `text`).
    bool keeps_item_colors = false;
};
// The working program's selection: white on red.
inline const TableSelectionColors RED_SELECTION{QStringLiteral("#d32f2f"), QStringLiteral("white")};

// The common look of every data table (grey rows, black text, the selection's colours, by
// default red, grey header); replaces the table's style sheet and leaves alternating rows as
// the caller set them. A table view also gets its cells drawn in the model's text colours,
// one line per cell, a cut text elided with the whole text in its tooltip, and its columns
// fitted to their captions and texts (widgets/table_columns.h): call it once the view has
// its model.
void apply_table_style(QAbstractItemView* table, const TableSelectionColors& selection = RED_SELECTION);

// The style sheet apply_table_style sets.
QString table_style_sheet(const TableSelectionColors& selection = RED_SELECTION);

// The real dialogs as the functions above configure them, before they are run. Tests use
// them to check the real dialogs' set-up without running a modal loop.
namespace ui_detail {
std::unique_ptr<QMessageBox> make_message_box(DialogKind kind, QWidget* parent, const QString& title,
                                              const QString& text);
std::unique_ptr<QFileDialog> make_file_dialog(const DialogRequest& request);
// The whole-number input: the label (plain text), a WholeNumberField and OK / Cancel. OK takes
// only a number the field reads within its range; it is greyed while the text is none.
class WholeNumberDialog : public QDialog {
public:
    explicit WholeNumberDialog(QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    QSpinBox* field() const { return field_; }
    QPushButton* ok_button() const { return ok_; }
    void accept() override;

private:
    QLabel* label_ = nullptr;
    WholeNumberField* field_ = nullptr;
    QPushButton* ok_ = nullptr;
};
std::unique_ptr<WholeNumberDialog> make_int_input_dialog(const DialogRequest& request);
std::unique_ptr<QInputDialog> make_text_input_dialog(const DialogRequest& request);
// The choice box; each named button carries its name in the property "choice".
std::unique_ptr<QMessageBox> make_choice_box(const DialogRequest& request);
}  // namespace ui_detail

}  // namespace torva
