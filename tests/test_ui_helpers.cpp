/*
 * Tests the dialog helpers in two layers, and the table and application styles. Through the
 * responder seam, a ScriptedDialogs object records every request the helpers make and answers each
 * from a queue in call order; with the queue empty the helpers fall back to No or Cancel. The
 * ui_detail factories build the real Qt dialogs, which the tests inspect or drive with QTest key
 * clicks after show(), so no modal loop runs. The style tests count paint events and compare
 * grabbed pixels, because the results of a style sheet are only visible in painting.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "scripted_dialogs.h"
#include "widgets/number_field.h"
#include "widgets/ui_helpers.h"

using namespace torva;
using torva::testing::ScriptedDialogs;

namespace {

// Each row pairs a message kind with the helper that shows it through the seam and the icon the
// real box must carry, so the seam test and the real-box test walk one table.
struct BoxCase {
    DialogKind kind;
    void (*show)(QWidget*, const QString&, const QString&);
    QMessageBox::Icon icon;
};

// Order matters: the seam test compares recorded request i with row i.
const BoxCase kBoxes[] = {
    {DialogKind::Success, show_success_message, QMessageBox::Information},
    {DialogKind::Warning, show_warning_message, QMessageBox::Warning},
    {DialogKind::Error, show_error_message, QMessageBox::Critical},
};

}  // namespace

TEST(DialogSeam, MessageBoxesAreRecordedWithKindTitleAndText) {
    ScriptedDialogs dialogs;
    QWidget parent;
    // The text holds markup and a newline, so comparing the recorded text shows the seam passes it
    // on unchanged.
    for (const auto& b : kBoxes) b.show(&parent, "Naslov", "Tekst <b>1</b>\ndrugi red");
    // describe() is streamed only on failure, to show what was actually recorded.
    ASSERT_EQ(dialogs.count(), 3) << dialogs.describe();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialogs.at(i).kind, kBoxes[i].kind);
        EXPECT_EQ(dialogs.at(i).parent, &parent);
        EXPECT_EQ(dialogs.at(i).title, "Naslov");
        EXPECT_EQ(dialogs.at(i).text, "Tekst <b>1</b>\ndrugi red");
    }
    // count(kind) counts only requests of that kind: one Warning among the three.
    EXPECT_EQ(dialogs.count(DialogKind::Warning), 1);
}

TEST(DialogSeam, QuestionsTakeQueuedAnswersInOrderAndDefaultToNoOrCancel) {
    ScriptedDialogs dialogs;
    // One answer is taken per request, in call order, whichever helper asks. yes and no go to the
    // two confirmations, file and cancel to the two exports, file to the import, and number(150)
    // and cancel to the two int inputs: seven answers for seven calls.
    dialogs.yes().no().file("/tmp/out.xlsx").cancel().file("/tmp/in.xlsx").number(150).cancel();

    EXPECT_TRUE(confirm_action(nullptr, "Potvrda", "Obrisati?"));
    EXPECT_FALSE(confirm_action(nullptr, "Potvrda", "Obrisati?"));
    EXPECT_EQ(get_export_file_path(nullptr, "cenovnik.xlsx"), QString("/tmp/out.xlsx"));
    EXPECT_EQ(get_export_file_path(nullptr), std::nullopt);
    EXPECT_EQ(get_import_file_path(nullptr), QString("/tmp/in.xlsx"));
    EXPECT_EQ(get_int_input(nullptr, "Završi", "Količina:", 100, 1, 200), 150);
    EXPECT_EQ(get_int_input(nullptr, "Završi", "Količina:", 100, 1, 200), std::nullopt);
    EXPECT_TRUE(dialogs.all_answers_used());

    // Nothing queued: the default button (No) and Cancel.
    EXPECT_FALSE(confirm_action(nullptr, "Potvrda", "Obrisati?"));
    EXPECT_EQ(get_import_file_path(nullptr), std::nullopt);
    EXPECT_EQ(get_int_input(nullptr, "t", "l", 1, 1, 2), std::nullopt);
    // Ten requests are recorded: the seven answered and the three made with the queue empty.
    EXPECT_EQ(dialogs.count(), 10);
}

// Nothing is queued, so every call gets Cancel; only what the helpers recorded is checked.
TEST(DialogSeam, FileAndInputRequestsCarryTheirSetUp) {
    ScriptedDialogs dialogs;
    get_export_file_path(nullptr, "cenovnik_20250101_120000.xlsx");
    get_export_file_path(nullptr);
    get_import_file_path(nullptr);
    get_import_file_path(nullptr, "Izaberi fajl", "CSV (*.csv)");
    get_int_input(nullptr, "Završi Work Order", "Količina:", 100, 1, 200, 5);
    get_import_file_path(nullptr, "Izaberi Backup Fajl", "Database Files (*.db);;All Files (*)", "/tmp/backups");

    const QString home = QDir::homePath();
    ASSERT_EQ(dialogs.count(), 6);
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::ExportFile);
    EXPECT_EQ(dialogs.at(0).title, "Izaberi lokaciju za export");
    // For an export, the suggested name is joined to the home folder and recorded as the request's
    // text.
    EXPECT_EQ(dialogs.at(0).text, QDir(home).filePath("cenovnik_20250101_120000.xlsx"));
    EXPECT_EQ(dialogs.at(0).filter, "Excel Files (*.xlsx);;All Files (*)");
    // Without a suggested name, the default export.xlsx is placed in the home folder.
    EXPECT_EQ(dialogs.at(1).text, QDir(home).filePath("export.xlsx"));
    EXPECT_EQ(dialogs.at(2).kind, DialogKind::ImportFile);
    EXPECT_EQ(dialogs.at(2).title, "Izaberi Excel fajl za import");
    // For an import without a start folder, the text is the home folder itself.
    EXPECT_EQ(dialogs.at(2).text, home);
    EXPECT_EQ(dialogs.at(2).filter, "Excel Files (*.xlsx);;All Files (*)");
    EXPECT_EQ(dialogs.at(3).title, "Izaberi fajl");
    EXPECT_EQ(dialogs.at(3).filter, "CSV (*.csv)");
    const auto& input = dialogs.at(4);
    EXPECT_EQ(input.kind, DialogKind::IntInput);
    EXPECT_EQ(input.text, "Količina:");
    // Comparing as vectors shows all four numbers in one failure message; the step of 5 comes from
    // the last argument.
    EXPECT_EQ(std::vector<int>({input.value, input.minimum, input.maximum, input.step}),
              std::vector<int>({100, 1, 200, 5}));
    // A start folder of the caller's replaces the home folder.
    EXPECT_EQ(dialogs.at(5).kind, DialogKind::ImportFile);
    EXPECT_EQ(dialogs.at(5).text, "/tmp/backups");
    EXPECT_EQ(dialogs.at(5).filter, "Database Files (*.db);;All Files (*)");
}

TEST(DialogSeam, ResponderIsRemovedWithItsScopeAndTheOuterOneComesBack) {
    // No responder is installed outside any scope, so the test starts from a clean seam.
    EXPECT_FALSE(has_dialog_responder());
    {
        ScriptedDialogs outer;
        {
            // The inner responder answers every request with Yes and shadows the outer one while
            // it lives, so the outer records nothing here.
            ScopedDialogResponder inner([](const DialogRequest&) { return DialogResponse::yes(); });
            EXPECT_TRUE(confirm_action(nullptr, "a", "b"));
        }
        // With the inner one gone, the outer ScriptedDialogs answers again; its queue is empty, so
        // No. This is the only request it saw.
        EXPECT_FALSE(confirm_action(nullptr, "a", "b"));
        EXPECT_EQ(outer.count(), 1);
    }
    EXPECT_FALSE(has_dialog_responder());
    // set_dialog_responder returns the responder it replaces, which is empty here because both
    // scopes have ended. Restoring it is left to the caller.
    auto previous = set_dialog_responder([](const DialogRequest&) { return DialogResponse::file("x"); });
    EXPECT_FALSE(previous);
    EXPECT_EQ(get_import_file_path(nullptr), QString("x"));
    // An empty function removes the responder.
    set_dialog_responder({});
    EXPECT_FALSE(has_dialog_responder());
}

// ---------------------------------------------------------------- the real dialogs' set-up

TEST(RealDialogs, MessageBoxesShowPlainTextWithTheirIconAndOk) {
    for (const auto& b : kBoxes) {
        // The text is markup, so only a plain-text box shows it literally; the tags must reach the
        // box unchanged.
        auto box = ui_detail::make_message_box(b.kind, nullptr, "Naslov", "<b>nije podebljano</b>");
        EXPECT_EQ(box->icon(), b.icon);
        EXPECT_EQ(box->windowTitle(), "Naslov");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), "<b>nije podebljano</b>");
        EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

TEST(RealDialogs, ConfirmationChoosesNoOnEnterAndOnEscape) {
    // Each key gets a fresh box, since a box that was already clicked keeps its result.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        auto box = ui_detail::make_message_box(DialogKind::Confirm, nullptr, "Potvrda", "Obrisati?");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        box->show();  // not modal: the key is handled at once
        // Return presses the default button and Escape the escape button. Both must be No, so a
        // stray key never confirms.
        QTest::keyClick(box.get(), static_cast<Qt::Key>(key));
        EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::No)) << "key " << key;
        // The result is the standard button's value, as exec() would return it.
        EXPECT_EQ(box->result(), QMessageBox::No);
    }
}

TEST(RealDialogs, FileDialogsOpenOnTheHomeFolderWithTheirFilter) {
    DialogRequest save;
    save.kind = DialogKind::ExportFile;
    save.title = "Izaberi lokaciju za export";
    // For a save, the text is a full path; the dialog opens on its folder and preselects the name.
    save.text = QDir(QDir::homePath()).filePath("zalihe.xlsx");
    // The filter string is split at ";;" into the two name filters checked below.
    save.filter = EXCEL_FILE_FILTER;
    auto s = ui_detail::make_file_dialog(save);
    EXPECT_EQ(s->windowTitle(), "Izaberi lokaciju za export");
    EXPECT_EQ(s->acceptMode(), QFileDialog::AcceptSave);
    // Both sides go through QDir::absolutePath, so the two folder strings are compared in the same
    // form.
    EXPECT_EQ(QDir(s->directory()).absolutePath(), QDir(QDir::homePath()).absolutePath());
    EXPECT_EQ(s->nameFilters(), QStringList({"Excel Files (*.xlsx)", "All Files (*)"}));
    EXPECT_TRUE(s->selectedFiles().value(0).endsWith("zalihe.xlsx")) << s->selectedFiles().value(0).toStdString();

    // The copy keeps the filter; only the kind, title and text change.
    DialogRequest open = save;
    open.kind = DialogKind::ImportFile;
    open.title = "Izaberi Excel fajl za import";
    // For an open, the text is the folder itself and no file name is preset.
    open.text = QDir::homePath();
    auto o = ui_detail::make_file_dialog(open);
    EXPECT_EQ(o->acceptMode(), QFileDialog::AcceptOpen);
    // ExistingFile lets only a file that exists be chosen.
    EXPECT_EQ(o->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(QDir(o->directory()).absolutePath(), QDir(QDir::homePath()).absolutePath());
}

namespace {

// The planner's finish-quantity question: 100 planned, 1 to 200 taken.
DialogRequest finish_quantity_request() {
    // Shared by both int-input tests so the two work on one request.
    DialogRequest r;
    r.kind = DialogKind::IntInput;
    r.title = "Završi Work Order";
    // Markup and a newline in the label let the test see that it is shown as plain text.
    r.text = "Količina za WO <i>7</i>:\n(Planirano: 100)";
    r.value = 100;
    r.minimum = 1;
    r.maximum = 200;
    r.step = 1;
    return r;
}

}  // namespace

TEST(RealDialogs, IntInputKeepsItsRangeAndShowsItsLabelAsPlainText) {
    const DialogRequest r = finish_quantity_request();
    auto d = ui_detail::make_int_input_dialog(r);
    // The runtime type of the field must be WholeNumberField, not merely the type field() returns.
    EXPECT_NE(dynamic_cast<WholeNumberField*>(d->field()), nullptr);
    EXPECT_EQ(d->windowTitle(), "Završi Work Order");
    EXPECT_EQ(d->label()->text(), r.text);
    EXPECT_EQ(std::vector<int>({d->field()->value(), d->field()->minimum(), d->field()->maximum(),
                                d->field()->singleStep()}),
              std::vector<int>({100, 1, 200, 1}));
    // Every label in the dialog must be plain text, not only label(). The assertion keeps the loop
    // from passing with no labels at all.
    auto labels = d->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (auto* l : labels) EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

// The finish quantity typed key by key: Enter takes it as OK does; a text the field cannot read
// keeps the dialog open; Escape cancels.
TEST(RealDialogs, IntInputTakesTheQuantityTypedOnEnterAndEscapeCancels) {
    const DialogRequest r = finish_quantity_request();
    // "60" is readable. "12 5" has a space the field cannot read, so Return must leave the dialog
    // open.
    for (const char* typed : {"60", "12 5"}) {
        SCOPED_TRACE(typed);
        auto d = ui_detail::make_int_input_dialog(r);
        d->show();
        // The keys go to the line edit inside the field, as a user's typing would.
        QLineEdit* edit = d->field()->findChild<QLineEdit*>();
        // Selecting first makes the typed text replace the planned 100 rather than be added to it.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        const bool readable = std::string(typed) == "60";
        // An unreadable entry never accepts, so the result stays at QDialog's initial Rejected.
        EXPECT_EQ(d->result(), readable ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(d->isVisible(), !readable);
        if (readable) EXPECT_EQ(d->field()->value(), 60);
    }
    auto d = ui_detail::make_int_input_dialog(r);
    d->show();
    // Escape is sent to the line edit and must still reach the dialog and reject it.
    QTest::keyClick(d->field()->findChild<QLineEdit*>(), Qt::Key_Escape);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(d->isVisible());
}

TEST(TableStyle, ReplacesTheStyleSheetAndLeavesAlternatingRowsAlone) {
    QTableWidget table;
    // An earlier sheet with a blue colour must be replaced, not merged.
    table.setStyleSheet("QTableWidget { color: blue; }");
    table.setAlternatingRowColors(true);
    apply_table_style(&table);
    // apply_table_style sets exactly the text table_style_sheet() returns.
    EXPECT_EQ(table.styleSheet(), table_style_sheet());
    EXPECT_FALSE(table.styleSheet().contains("blue"));
    // The alternating-rows flag is left as it was: true stays true here, and false stays false for
    // the plain table below.
    EXPECT_TRUE(table.alternatingRowColors());
    // Fragments of the sheet: the alternate and base row colours, the selected-cell colours with
    // white text, the header section and the border.
    for (const char* part : {"alternate-background-color: #e8e8e8", "background-color: #f5f5f5",
                             "QTableView::item:selected {\n    background-color: #d32f2f;\n    color: white;",
                             "QHeaderView::section", "border: 1px solid #b0b0b0"})
        EXPECT_TRUE(table.styleSheet().contains(part)) << part;

    QTableWidget plain;
    apply_table_style(&plain);
    EXPECT_FALSE(plain.alternatingRowColors());
}

namespace {

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject {
    // QHash::value() returns 0 for an object that was never painted, so unwatched or unpainted
    // widgets read as zero.
    QHash<QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        // Returning false passes the event on, so the watched widgets still paint normally.
        return false;
    }
};

}  // namespace

// When the cells are repainted, only the viewport should paint. If the viewport did not fill its
// own background, the tab, group box and table behind it would repaint too.
TEST(TableStyle, ARepaintOfTheCellsStaysWithinTheViewportAndDrawsTheSamePixels) {
    QWidget tab;
    auto* layout = new QVBoxLayout(&tab);
    // An emoji title, as the application's group boxes have.
    auto* group = new QGroupBox(QString::fromUtf8("📦 Zalihe"), &tab);
    layout->addWidget(group);
    auto* group_layout = new QVBoxLayout(group);
    auto* table = new QTableWidget(30, 3, group);
    group_layout->addWidget(table);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 3; ++c) table->setItem(r, c, new QTableWidgetItem(QString("M%1").arg(r * 3 + c)));
    table->setAlternatingRowColors(true);
    apply_table_style(table);
    table->selectRow(2);
    tab.resize(600, 500);
    tab.show();
    QApplication::processEvents();
    QApplication::processEvents();  // the viewport fills itself once the style has polished it

    PaintCounter counter;
    // The viewport itself is not watched, only its ancestors, which would repaint if it were
    // transparent.
    for (QObject* watched : {static_cast<QObject*>(&tab), static_cast<QObject*>(group), static_cast<QObject*>(table)})
        watched->installEventFilter(&counter);
    // Only the cell area is asked to repaint.
    table->viewport()->update();
    QApplication::processEvents();
    // None of the three ancestors may get a paint event.
    EXPECT_EQ(counter.paints.value(&tab), 0);
    EXPECT_EQ(counter.paints.value(group), 0);
    EXPECT_EQ(counter.paints.value(table), 0);

    // The same pixels as the style sheet draws them over the repainted group box.
    const QImage filled = tab.grab().toImage();
    // With the fill off, the grab shows whatever the parents paint under the cells. Equal images
    // mean the viewport's fill matches that.
    table->viewport()->setAutoFillBackground(false);
    const QImage beneath = tab.grab().toImage();
    EXPECT_EQ(filled, beneath);
}

TEST(RunDialog, TheQueuedHandlerWorksTheDialogAndAnswersItsResult) {
    ScriptedDialogs dialogs;
    QDialog dialog;
    dialog.setWindowTitle("Novi unos");
    bool seen = false;
    // The handler receives the dialog itself by reference instead of an exec() loop, and the code
    // it returns is what run_dialog returns.
    dialogs.dialog([&](QDialog& d) {
        seen = &d == &dialog;
        d.accept();
        return d.result();
    });
    EXPECT_EQ(run_dialog(dialog), QDialog::Accepted);
    EXPECT_TRUE(seen);
    // The request is recorded with kind Dialog and the dialog's window title.
    EXPECT_EQ(dialogs.last().kind, DialogKind::Dialog);
    EXPECT_EQ(dialogs.last().title, "Novi unos");
    // None queued: rejected unseen, as Cancel.
    EXPECT_EQ(run_dialog(dialog), QDialog::Rejected);
    // Only the one handler was queued, and it was used.
    EXPECT_TRUE(dialogs.all_answers_used());
}

// ---------------------------------------------------------------- text input, choice, about

TEST(DialogSeam, TextInputsAndChoicesTakeTheirAnswersAndTheAboutBoxIsRecorded) {
    ScriptedDialogs dialogs;
    // The queued answers, in order, go to a masked text input, an empty text input, a cancelled
    // text input, a choice of CSV, a cancelled choice and a name the choice list lacks. The about
    // box takes no answer.
    dialogs.text("s3cret pw").text("").cancel().choose("CSV").cancel().choose("Word");
    QWidget parent;
    // The fourth argument true marks the request as masked; the other calls leave the default,
    // false.
    EXPECT_EQ(get_text_input(&parent, "Change Password", "Enter current password:", true), QString("s3cret pw"));
    EXPECT_EQ(get_text_input(&parent, "Name", "Enter name:"), QString(""));  // confirmed empty is not cancelled
    EXPECT_EQ(get_text_input(&parent, "Name", "Enter name:"), std::nullopt);
    const QStringList formats{"Excel", "PDF", "CSV"};
    EXPECT_EQ(ask_choice(&parent, "Export Format", "Choose export format:", formats), QString("CSV"));
    EXPECT_EQ(ask_choice(&parent, "Export Format", "Choose export format:", formats), std::nullopt);
    // A name the box does not have is no choice.
    EXPECT_EQ(ask_choice(&parent, "Export Format", "Choose export format:", formats), std::nullopt);
    // The about box is recorded with its parent and text but consumes no queued answer, so all six
    // answers are used.
    show_about_message(&parent, "About Torvanel", "Version: 2.0.0");
    EXPECT_TRUE(dialogs.all_answers_used());
    // Nothing queued: Cancel.
    EXPECT_EQ(get_text_input(nullptr, "t", "l"), std::nullopt);
    EXPECT_EQ(ask_choice(nullptr, "t", "l", formats), std::nullopt);

    // Nine requests are recorded: six answered, the about box and the two made with the queue
    // empty.
    ASSERT_EQ(dialogs.count(), 9);
    EXPECT_EQ(dialogs.at(0).kind, DialogKind::TextInput);
    EXPECT_EQ(dialogs.at(0).title, "Change Password");
    EXPECT_EQ(dialogs.at(0).text, "Enter current password:");
    EXPECT_TRUE(dialogs.at(0).masked);
    EXPECT_FALSE(dialogs.at(1).masked);
    EXPECT_EQ(dialogs.at(3).kind, DialogKind::Choice);
    EXPECT_EQ(dialogs.at(3).text, "Choose export format:");
    EXPECT_EQ(dialogs.at(3).choices, formats);
    EXPECT_EQ(dialogs.at(6).kind, DialogKind::About);
    EXPECT_EQ(dialogs.at(6).parent, &parent);
    EXPECT_EQ(dialogs.at(6).text, "Version: 2.0.0");
    // dialog_kind_name returns the enumerator's name as a C string.
    EXPECT_STREQ(dialog_kind_name(DialogKind::Choice), "Choice");
}

TEST(RealDialogs, TheTextInputMasksPasswordsAndShowsItsLabelAsPlainText) {
    // Both echo modes are built from an otherwise identical request.
    for (bool masked : {true, false}) {
        DialogRequest r;
        r.kind = DialogKind::TextInput;
        r.title = "Reset Password";
        // The markup in the label must be shown as literal text.
        r.text = "Enter new password for user '<b>bob</b>':";
        r.masked = masked;
        auto d = ui_detail::make_text_input_dialog(r);
        EXPECT_EQ(d->inputMode(), QInputDialog::TextInput);
        EXPECT_EQ(d->windowTitle(), "Reset Password");
        EXPECT_EQ(d->labelText(), r.text);
        // A masked request gets Password echo; any other gets Normal echo.
        EXPECT_EQ(d->textEchoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
        for (auto* l : d->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
}

TEST(RealDialogs, TheChoiceBoxAnswersTheNamedButtonPressed) {
    DialogRequest r;
    r.kind = DialogKind::Choice;
    r.title = "Export Format";
    r.text = "Choose export format:";
    r.choices = {"Excel", "PDF", "CSV"};
    auto box = ui_detail::make_choice_box(r);
    EXPECT_EQ(box->windowTitle(), "Export Format");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // No "Save" that would export nothing: the formats are the actions.
    EXPECT_EQ(box->standardButtons(), QMessageBox::Cancel);
    QStringList named;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::ActionRole) named << b->property("choice").toString();
    // The named buttons keep the order of the choices.
    EXPECT_EQ(named, r.choices);
    box->show();
    // Escape presses Cancel, the box's escape button.
    QTest::keyClick(box.get(), Qt::Key_Escape);
    EXPECT_EQ(box->clickedButton(), box->button(QMessageBox::Cancel));

    // The about box comes from the same message-box factory: plain text and only Ok.
    auto about = ui_detail::make_message_box(DialogKind::About, nullptr, "About Torvanel", "<i>2.0.0</i>");
    EXPECT_EQ(about->textFormat(), Qt::PlainText);
    EXPECT_EQ(about->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
}

// A colour emoji draws wider than Qt measures it: without room at the end of a group-box title
// its last letters are cut. The title's ink must reach as far as the same text painted freely.
TEST(ApplicationStyle, AGroupBoxTitleAfterAnEmojiDrawsToItsLastLetter) {
    // Restores the application style sheet when the test ends, even after a failed expectation, so
    // the global change does not reach later tests.
    struct StyleSheetBack {
        QString before = qApp->styleSheet();
        ~StyleSheetBack() { qApp->setStyleSheet(before); }
    } back;
    apply_application_style();
    // Width from the first to the last dark pixel in the top `rows` rows.
    auto ink_width = [](const QImage& image, int rows) {
        // With no dark pixel found, the function returns -1 minus the width, a negative width.
        int left = image.width(), right = -1;
        for (int y = 0; y < rows && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 110) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right - left;
    };
    for (const char* title : {"📈 Calculated KPIs", "📋 Recent Activity"}) {
        SCOPED_TRACE(title);
        const QString text = QString::fromUtf8(title);
        QGroupBox box(text);
        auto* layout = new QVBoxLayout(&box);
        layout->addWidget(new QLabel(QStringLiteral("x")));
        box.resize(300, 80);
        // Polishing applies the application style sheet's font before it is measured and copied to
        // the painter.
        box.ensurePolished();
        const QFontMetrics metrics(box.font());
        // 600 pixels leave room for the whole title. The height adds 2 pixels of margin above and
        // below one line.
        QImage free_text(600, metrics.height() + 4, QImage::Format_ARGB32);
        free_text.fill(Qt::white);
        {
            QPainter painter(&free_text);
            painter.setFont(box.font());
            painter.setPen(Qt::black);
            painter.drawText(2, metrics.ascent() + 2, text);
        }
        // Only the top rows of the grab, where the title sits, are scanned. The -1 allows a
        // one-pixel difference between the two renderings.
        EXPECT_GE(ink_width(box.grab().toImage(), metrics.height() + 2), ink_width(free_text, free_text.height()) - 1);
    }
}
