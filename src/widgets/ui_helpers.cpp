/*
 * Every dialog here follows the same path: a public function fills a DialogRequest, and
 * ask_responder hands it to the responder kept in a function-local static when one is installed.
 * Only when none is installed does a ui_detail factory build the real Qt dialog, which is run with
 * exec and its result turned into the return value. The responder slot is state shared by all
 * these functions: set_dialog_responder swaps it, and ScopedDialogResponder puts back the previous
 * one, so nested guards unwind in reverse order. apply_table_style sets the table style sheet and
 * attaches one OpaqueViewport filter per view. For table views it also turns off word wrap, sets
 * the item text colours and starts the column fitting.
 */
#include "widgets/ui_helpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QEvent>
#include <QDialogButtonBox>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTableView>
#include <QVBoxLayout>

#include "widgets/next_turn.h"
#include "widgets/number_field.h"
#include "widgets/table_colors.h"
#include "widgets/table_columns.h"

namespace torva {

namespace {

// The slot is created on first call and stays empty until set_dialog_responder installs a
// function; an empty std::function means the real dialogs are shown.
DialogResponder& responder_slot() {
    static DialogResponder responder;
    return responder;
}

// The installed responder's answer, or none when the real dialog is to be shown.
std::optional<DialogResponse> ask_responder(const DialogRequest& request) {
    // Copying keeps the running function alive when the responder calls set_dialog_responder
    // during the call. That call would otherwise destroy the very std::function being executed.
    DialogResponder responder = responder_slot();  // a copy: it may reinstall itself
    if (!responder) return std::nullopt;
    return responder(request);
}

DialogRequest message_request(DialogKind kind, QWidget* parent, const QString& title, const QString& text) {
    DialogRequest r;
    r.kind = kind;
    r.parent = parent;
    r.title = title;
    r.text = text;
    return r;
}

void show_message(DialogKind kind, QWidget* parent, const QString& title, const QString& message) {
    // Any answer suppresses the box, even a default DialogResponse with accepted false, because
    // only the optional's presence is tested here.
    if (ask_responder(message_request(kind, parent, title, message))) return;
    ui_detail::make_message_box(kind, parent, title, message)->exec();
}

std::optional<QString> run_file_dialog(const DialogRequest& request) {
    // A responder that accepts returns its path as given, even when empty. The real dialog below
    // returns none for an empty selection, and uses only the first selected file.
    if (auto answer = ask_responder(request)) {
        if (!answer->accepted) return std::nullopt;
        return answer->path;
    }
    auto dialog = ui_detail::make_file_dialog(request);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return files.first();
}

// apply_table_style looks this object name up among the view's direct children, so a second call
// on the same view finds the existing filter instead of adding another.
const char* const OPAQUE_VIEWPORT_NAME = "tableOpaqueViewport";

// A style sheet that gives a view a background turns off its viewport's own background fill
// and draws the sheet's background in the viewport's paint instead; Qt then takes the viewport
// for transparent and repaints everything beneath it (the table's frame, its group box, the
// tab) whenever a cell is repainted. Where that background is one solid colour, the viewport
// fills itself with it again (the same pixels), so a repaint stays within the viewport. The
// style takes the fill away at each polish: it is given back after each one.
class OpaqueViewport : public QObject {
public:
    // Parented to the view, it is deleted with it. It installs itself as the view's event filter
    // and tries the fill once at once.
    explicit OpaqueViewport(QAbstractItemView* view) : QObject(view), view_(view) {
        setObjectName(QString::fromLatin1(OPAQUE_VIEWPORT_NAME));
        view->installEventFilter(this);
        // As the view goes, its children (the viewport among them) go after it has told so.
        connect(view, &QObject::destroyed, this, [this] { view_ = nullptr; });
        keep_filled();
    }

protected:
    // Always returns false, so the view still gets every event. The three event types only ask
    // refill_ to run keep_filled later, after the style has taken the fill away again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (view_ && watched == view_) {
            switch (event->type()) {
                case QEvent::Polish:  // seen before the style polishes the view
                case QEvent::StyleChange:
                case QEvent::PaletteChange: refill_.ask(); break;
                default: break;
            }
        }
        return false;
    }

private:
    // Does nothing when the view is gone or the viewport already fills itself. Only a solid,
    // opaque brush is restored as the viewport's own fill, since only then are the filled pixels
    // the same ones the sheet paints.
    void keep_filled() {
        if (!view_) return;
        QWidget* viewport = view_->viewport();
        if (!viewport || viewport->autoFillBackground()) return;
        const QBrush brush = viewport->palette().brush(viewport->backgroundRole());
        if (brush.style() == Qt::SolidPattern && brush.isOpaque()) viewport->setAutoFillBackground(true);
    }

    QAbstractItemView* view_;  // none once the view is going
    // The deferred refill belongs to this filter object, with the filter as its context.
    NextTurn refill_{this, [this] { keep_filled(); }};
};

}  // namespace

// The trailing "Unknown" covers a value outside the enumerators, for example one made by a cast.
const char* dialog_kind_name(DialogKind kind) {
    switch (kind) {
        case DialogKind::Success: return "Success";
        case DialogKind::Warning: return "Warning";
        case DialogKind::Error: return "Error";
        case DialogKind::Confirm: return "Confirm";
        case DialogKind::ExportFile: return "ExportFile";
        case DialogKind::ImportFile: return "ImportFile";
        case DialogKind::IntInput: return "IntInput";
        case DialogKind::Dialog: return "Dialog";
        case DialogKind::TextInput: return "TextInput";
        case DialogKind::Choice: return "Choice";
        case DialogKind::About: return "About";
    }
    return "Unknown";
}

// The old responder is moved out before the new one is moved in, and is returned so the caller can
// reinstall it. Passing an empty function removes the responder.
DialogResponder set_dialog_responder(DialogResponder responder) {
    DialogResponder previous = std::move(responder_slot());
    responder_slot() = std::move(responder);
    return previous;
}

bool has_dialog_responder() { return static_cast<bool>(responder_slot()); }

// The destructor reinstalls previous_ whatever responder is installed at that moment, including
// one set by other code after this guard was made.
ScopedDialogResponder::ScopedDialogResponder(DialogResponder responder)
    : previous_(set_dialog_responder(std::move(responder))) {}

ScopedDialogResponder::~ScopedDialogResponder() { set_dialog_responder(std::move(previous_)); }

// ---------------------------------------------------------------- the dialogs

void show_success_message(QWidget* parent, const QString& title, const QString& message) {
    show_message(DialogKind::Success, parent, title, message);
}

void show_warning_message(QWidget* parent, const QString& title, const QString& message) {
    show_message(DialogKind::Warning, parent, title, message);
}

void show_error_message(QWidget* parent, const QString& title, const QString& message) {
    show_message(DialogKind::Error, parent, title, message);
}

void show_about_message(QWidget* parent, const QString& title, const QString& message) {
    show_message(DialogKind::About, parent, title, message);
}

// A responder's `accepted` stands for Yes. In the real box, Escape and closing both give No,
// because make_message_box makes No the escape button.
bool confirm_action(QWidget* parent, const QString& title, const QString& question) {
    if (auto answer = ask_responder(message_request(DialogKind::Confirm, parent, title, question)))
        return answer->accepted;
    auto box = ui_detail::make_message_box(DialogKind::Confirm, parent, title, question);
    return box->exec() == QMessageBox::Yes;
}

std::optional<QString> get_export_file_path(QWidget* parent, const QString& default_name) {
    DialogRequest r;
    r.kind = DialogKind::ExportFile;
    r.parent = parent;
    // The title is fixed here; callers choose only the proposed file name.
    r.title = QStringLiteral("Izaberi lokaciju za export");
    // The full proposed path travels in `text`, and make_file_dialog splits it again. For example,
    // home folder H and "export.xlsx" give H/export.xlsx, which opens on folder H with
    // "export.xlsx" selected.
    r.text = QDir(QDir::homePath()).filePath(default_name);
    r.filter = QString::fromLatin1(EXCEL_FILE_FILTER);
    return run_file_dialog(r);
}

std::optional<QString> get_import_file_path(QWidget* parent, const QString& title, const QString& file_filter,
                                            const QString& start_folder) {
    DialogRequest r;
    r.kind = DialogKind::ImportFile;
    r.parent = parent;
    r.title = title;
    // An empty start folder falls back to the home folder.
    r.text = start_folder.isEmpty() ? QDir::homePath() : start_folder;
    r.filter = file_filter;
    return run_file_dialog(r);
}

std::optional<int> get_int_input(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                                 int maximum, int step) {
    // The label travels in `text`; range, step and start value have their own request fields.
    DialogRequest r = message_request(DialogKind::IntInput, parent, title, label);
    r.value = value;
    r.minimum = minimum;
    r.maximum = maximum;
    r.step = step;
    if (auto answer = ask_responder(r)) {
        if (!answer->accepted) return std::nullopt;
        return answer->int_value;
    }
    auto dialog = ui_detail::make_int_input_dialog(r);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    // Makes the spin box parse text that is still being edited, so value() returns what is typed
    // rather than the last committed value.
    dialog->field()->interpretText();
    return dialog->field()->value();
}

std::optional<QString> get_text_input(QWidget* parent, const QString& title, const QString& label, bool masked) {
    DialogRequest r = message_request(DialogKind::TextInput, parent, title, label);
    r.masked = masked;
    if (auto answer = ask_responder(r)) {
        if (!answer->accepted) return std::nullopt;
        return answer->text;
    }
    auto dialog = ui_detail::make_text_input_dialog(r);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    return dialog->textValue();
}

std::optional<QString> ask_choice(QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& choices) {
    DialogRequest r = message_request(DialogKind::Choice, parent, title, text);
    r.choices = choices;
    if (auto answer = ask_responder(r)) {
        // A responder answer naming a button not among `choices` counts as cancel, matching the
        // real box, which can only return listed names.
        if (!answer->accepted || !choices.contains(answer->text)) return std::nullopt;
        return answer->text;
    }
    auto box = ui_detail::make_choice_box(r);
    // exec's result is not used; clickedButton tells which button closed the box. Cancel carries
    // no "choice" property, so it yields none.
    box->exec();
    const QAbstractButton* pressed = box->clickedButton();
    if (!pressed) return std::nullopt;
    const QVariant name = pressed->property("choice");
    if (!name.isValid()) return std::nullopt;
    return name.toString();
}

int run_dialog(QDialog& dialog) {
    // Parent and title are taken from the dialog itself; `text` stays empty.
    DialogRequest r = message_request(DialogKind::Dialog, dialog.parentWidget(), dialog.windowTitle(), QString());
    r.dialog = &dialog;
    // The responder's int_value stands for exec's result, and no modal loop starts.
    if (auto answer = ask_responder(r)) return answer->int_value;
    return dialog.exec();
}

void set_enter_button(QPushButton* save, std::initializer_list<QPushButton*> never) {
    // Each entry of `never` must be non-null. Both flags are cleared so the button is neither the
    // dialog's default nor made default when it takes the focus.
    for (QPushButton* button : never) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    if (!save) return;
    save->setAutoDefault(true);
    save->setDefault(true);
}

// The two arg fills replace %1 with the selection background and %2 with its text colour, in that
// order. Items are transparent, so the row colours come from the view's own rules.
QString table_style_sheet(const TableSelectionColors& selection) {
    return QStringLiteral(
        "QTableView {\n"
        "    alternate-background-color: #e8e8e8;\n"
        "    background-color: #f5f5f5;\n"
        "    color: #000000;\n"
        "    gridline-color: #d0d0d0;\n"
        "}\n"
        "QTableView::item {\n"
        "    background-color: transparent;\n"
        "    color: #000000;\n"
        "}\n"
        "QTableView::item:alternate {\n"
        "    background-color: #e8e8e8;\n"
        "    color: #000000;\n"
        "}\n"
        "QTableView::item:selected {\n"
        "    background-color: %1;\n"
        "    color: %2;\n"
        "}\n"
        "QHeaderView::section {\n"
        "    background-color: #e0e0e0;\n"
        "    color: #000000;\n"
        "    padding: 4px;\n"
        "    border: 1px solid #b0b0b0;\n"
        "}\n")
        .arg(selection.background, selection.text);
}

void apply_application_style() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    qApp->setStyleSheet(QStringLiteral("QGroupBox::title { padding-right: 8px; }"));
}

// A null table is ignored. Views that are not table views get only the style sheet and the
// opaque-viewport filter.
void apply_table_style(QAbstractItemView* table, const TableSelectionColors& selection) {
    if (!table) return;
    table->setStyleSheet(table_style_sheet(selection));
    if (!table->findChild<OpaqueViewport*>(QString::fromLatin1(OPAQUE_VIEWPORT_NAME), Qt::FindDirectChildrenOnly))
        new OpaqueViewport(table);
    if (auto* view = qobject_cast<QTableView*>(table)) {
        view->setWordWrap(false);
        // keeps_item_colors keeps the model's text colours on selected rows; otherwise selected
        // texts take the selection's text colour.
        show_item_text_colors(view, selection.keeps_item_colors ? SelectedItemText::OwnColor
                                                                : SelectedItemText::SelectionColor);
        fit_table_columns(view);
    }
}

// ---------------------------------------------------------------- the real dialogs

namespace ui_detail {

std::unique_ptr<QMessageBox> make_message_box(DialogKind kind, QWidget* parent, const QString& title,
                                              const QString& text) {
    // Information is the default icon, so Success, and any kind without its own case, get it.
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (kind) {
        case DialogKind::Warning: icon = QMessageBox::Warning; break;
        case DialogKind::Error: icon = QMessageBox::Critical; break;
        case DialogKind::Confirm: icon = QMessageBox::Question; break;
        case DialogKind::About: icon = QMessageBox::NoIcon; break;
        default: break;
    }
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(icon);
    // The about box shows the application's window icon at 64×64 when one is set; otherwise it has
    // no icon.
    if (kind == DialogKind::About && !QApplication::windowIcon().isNull())
        box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setWindowTitle(title);
    // Plain text, so a message containing markup characters is shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if (kind == DialogKind::Confirm) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // No is both the default and the escape button, so neither Enter nor Escape confirms.
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
    }
    return box;
}

std::unique_ptr<QFileDialog> make_file_dialog(const DialogRequest& request) {
    auto dialog = std::make_unique<QFileDialog>(request.parent, request.title);
    // ";;" separates name filters, and empty parts are dropped. EXCEL_FILE_FILTER becomes two
    // filters, "Excel Files (*.xlsx)" and "All Files (*)".
    dialog->setNameFilters(request.filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    if (request.kind == DialogKind::ExportFile) {
        // For export, `text` is a whole path: its folder opens and its file name is preselected.
        // For import, `text` is the folder itself.
        QFileInfo proposed(request.text);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDirectory(proposed.absolutePath());
        dialog->selectFile(proposed.fileName());
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setDirectory(request.text);
    }
    return dialog;
}

WholeNumberDialog::WholeNumberDialog(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    field_ = new WholeNumberField(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // ok_ is kept so its enabled state can follow the field's text.
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(label_);
    layout->addWidget(field_);
    layout->addWidget(buttons);
    label_->setBuddy(field_);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The spin box's own line edit reports each keystroke, and OK is greyed whenever the text is
    // not acceptable.
    connect(field_->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
            [this] { ok_->setEnabled(field_->text_acceptable()); });
}

// The check is repeated here, so any path that calls accept leaves the dialog open with the focus
// on the field until the text is acceptable.
void WholeNumberDialog::accept() {
    if (!field_->text_acceptable()) {
        field_->setFocus();
        return;
    }
    QDialog::accept();
}

std::unique_ptr<WholeNumberDialog> make_int_input_dialog(const DialogRequest& request) {
    // Qt's own number input reads the locale's separators; this one reads the programs' form.
    auto dialog = std::make_unique<WholeNumberDialog>(request.parent);
    dialog->setWindowTitle(request.title);
    dialog->label()->setText(request.text);
    // The range is set before the value, because a spin box clamps setValue to its current range.
    dialog->field()->setRange(request.minimum, request.maximum);
    dialog->field()->setSingleStep(request.step);
    dialog->field()->setValue(request.value);
    // The start value is selected, so typing replaces it.
    dialog->field()->selectAll();
    return dialog;
}

std::unique_ptr<QInputDialog> make_text_input_dialog(const DialogRequest& request) {
    auto dialog = std::make_unique<QInputDialog>(request.parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(request.title);
    dialog->setLabelText(request.text);
    dialog->setTextEchoMode(request.masked ? QLineEdit::Password : QLineEdit::Normal);
    // Applies plain text to every label the input dialog holds after its label text is set.
    for (QLabel* label : dialog->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return dialog;
}

std::unique_ptr<QMessageBox> make_choice_box(const DialogRequest& request) {
    // Reuses the Confirm box for its question icon and plain text, then replaces Yes/No with
    // Cancel alone. Each name becomes an ActionRole button whose "choice" property ask_choice
    // reads back.
    auto box = make_message_box(DialogKind::Confirm, request.parent, request.title, request.text);
    box->setStandardButtons(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    for (const QString& name : request.choices) {
        QPushButton* button = box->addButton(name, QMessageBox::ActionRole);
        button->setProperty("choice", name);
    }
    return box;
}

}  // namespace ui_detail

}  // namespace torva
