// The date fields of both programs, worked key by key as planners work them: a date typed whole
// (after Ctrl+A) or section by section is the date the field reads and the date stored, in the
// form the field shows or as "yyyy-MM-dd"; a rule between two dates waits until a date is
// entered; a text the field cannot read stays as typed, marked, and the save refuses it naming
// the field. Arrow keys step the section at the cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "planner_keys.h"
#include "plant/services/bom_service.h"
#include "plant/services/price_list_service.h"
#include "plant/services/work_orders.h"
#include "plant/store/database.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/dialogs/form_fields.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "plant/ui/reports_tab.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "suite/store/data_service.h"
#include "suite/ui/dialogs/add_task_dialog.h"
#include "suite/ui/gantt.h"
#include "suite/ui/production_planner.h"
#include "suite_planning_fixture.h"
#include "suite_ui_support.h"
#include "test_env.h"
#include "widgets/date_field.h"
#include "widgets/qt_text.h"

using namespace torva;
namespace tt = torva::testing;
using tt::DefaultLocale;
using tt::ScriptedDialogs;

namespace {

// Formats a date as yyyy-MM-dd, the form the stores hold, so expected stored text and message
// examples are built from it.
QString iso(const QDate& d) { return d.toString("yyyy-MM-dd"); }

// Reads the field's "unreadable" property; a field that never set it reads as not marked, since an
// invalid QVariant converts to false.
bool marked(const QWidget* field) { return field->property("unreadable").toBool(); }

// A bare field in a window with a second control to leave it for.
struct FieldWindow {
    // Parent of the field, the second control and the layout, so destroying the struct destroys
    // them all.
    QDialog window;
    DateField* field = nullptr;
    // A second focusable control, so that clicking or tabbing out of the field ends its entry.
    QLineEdit* other = nullptr;

    FieldWindow(const QDate& date, const QString& form) {
        auto* layout = new QVBoxLayout(&window);
        field = new DateField(date, &window);
        // An empty form leaves the field's own default format in place, which the first test
        // treats as the locale's.
        if (!form.isEmpty()) field->setDisplayFormat(form);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(other);
    }
};

}  // namespace

// ---------------------------------------------------------------- the field

TEST(DateField, ADateTypedWholeKeyByKeyIsTheDateReadInEveryFormAndLocale) {
    // The two dates differ in year, month and day, so a text read only in part could not pass as
    // the wanted date.
    const QDate before(2026, 12, 16), wanted(2027, 1, 15);
    for (const char* locale : {"C", "de_DE", "sr_RS"})
        for (const QString form : {QString("yyyy-MM-dd"), QString()}) {  // the working program's, the locale's
            SCOPED_TRACE(std::string(locale) + " " + form.toStdString());
            DefaultLocale as(locale);
            FieldWindow w(before, form);
            DateField* field = w.field;
            // Both the fixed form and each locale's default must show a four-digit year, or a
            // typed "2027" could not be read back as such.
            EXPECT_TRUE(field->displayFormat().contains("yyyy")) << field->displayFormat().toStdString();
            tt::show_active(w.window);
            // The text the field must show once the date is entered: the wanted date in the
            // field's own locale and form.
            const QString shown = field->locale().toString(wanted, field->displayFormat());
            QSignalSpy entered(field, &DateField::date_entered);
            // Three spellings of one date, the padded ISO form, the shown form and ISO without
            // zero padding, must each read as 2027-01-15.
            for (const QString& keys : {QString("2027-01-15"), shown, QString("2027-1-15")}) {
                SCOPED_TRACE(keys.toStdString());
                // Resetting to the earlier date each time makes every spelling change the date, so
                // a spelling that failed to read would show.
                field->setDate(before);
                entered.clear();
                tt::click_into(field);
                tt::press(Qt::Key_A, Qt::ControlModifier);
                // After each key the text must equal what has been typed so far, so the field
                // neither reformats nor completes text while the planner types.
                tt::type(keys, [&](const QString& so_far) { EXPECT_EQ(tt::text_of(field)->text(), so_far); });
                EXPECT_EQ(field->date(), wanted);
                EXPECT_FALSE(marked(field));
                EXPECT_TRUE(entered.isEmpty());  // typed, not yet entered
                tt::press(Qt::Key_Return);
                ASSERT_EQ(entered.count(), 1);
                EXPECT_EQ(entered.at(0).at(0).toDate(), wanted);
                // Enter rewrites the text in the field's own form; under yyyy-MM-dd, "2027-1-15"
                // becomes "2027-01-15".
                EXPECT_EQ(tt::text_of(field)->text(), shown);
            }
            // Pasted over the text, the same.
            field->setDate(before);
            entered.clear();
            // The spaces around the date are part of the pasted text; the field must still read it
            // as the wanted date.
            QApplication::clipboard()->setText(" 2027-01-15 ");
            // Focus is still in the field from the last spelling's click, so Ctrl+A and Ctrl+V act
            // on it.
            tt::press(Qt::Key_A, Qt::ControlModifier);
            tt::press(Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(field->date(), wanted);
            EXPECT_TRUE(entered.isEmpty());
            // Leaving the field for the other control ends the entry as Enter does: one
            // date_entered, and the text rewritten.
            tt::click_into(w.other);
            ASSERT_EQ(entered.count(), 1);
            EXPECT_EQ(tt::text_of(field)->text(), shown);
        }
}

TEST(DateField, ATextItCannotReadStaysAsTypedMarkedAndTheDateStays) {
    DefaultLocale as("de_DE");
    const QDate before(2026, 12, 16);
    FieldWindow w(before, "yyyy-MM-dd");
    DateField* field = w.field;
    tt::show_active(w.window);
    QSignalSpy entered(field, &DateField::date_entered);
    // Pairs each text with the fault the field's refusal must report once the text has been left.
    struct Case {
        const char* keys;
        DateFault fault;
    };
    // Month 13 and 30 February are no dates; a day-first dotted text is refused by a field showing
    // yyyy-MM-dd even under de_DE; year 1700 reads but falls outside the range; empty text is its
    // own fault.
    for (const Case& c : {Case{"2027-13-45", DateFault::NotADate}, Case{"2027-02-30", DateFault::NotADate},
                          Case{"15.01.2027", DateFault::NotADate}, Case{"1700-01-01", DateFault::OutOfRange},
                          Case{"", DateFault::Empty}}) {
        SCOPED_TRACE(c.keys);
        tt::click_into(field);
        tt::press(Qt::Key_A, Qt::ControlModifier);
        // Backspace after Ctrl+A clears the text, so the empty case types nothing into an empty
        // field.
        tt::press(Qt::Key_Backspace);
        tt::type(c.keys);
        const QString typed = QString::fromLatin1(c.keys);
        // Every way of ending the entry (Enter, an arrow key, Tab, a click away) must leave the
        // text as typed, marked, and the date unchanged; arrow keys do not step an unreadable
        // text.
        for (auto end : std::vector<std::function<void()>>{[] { tt::press(Qt::Key_Return); },
                                                            [] { tt::press(Qt::Key_Up); },
                                                            [] { tt::press(Qt::Key_Left); },
                                                            [&] {
                                                                tt::press(Qt::Key_Tab);
                                                                EXPECT_TRUE(w.other->hasFocus());
                                                            },
                                                            [&] { tt::click_into(w.other); }}) {
            end();
            EXPECT_EQ(tt::text_of(field)->text(), typed);
            EXPECT_TRUE(marked(field));
            EXPECT_FALSE(field->text_acceptable());
            EXPECT_EQ(field->date(), before);
            // Focus goes back into the field so the next way of ending starts from inside it.
            tt::click_into(field);
        }
        // The fault is checked after all five endings, so none of them may change it.
        EXPECT_EQ(field->refusal().fault, c.fault);
        EXPECT_TRUE(entered.isEmpty());
        // The window's search for an unreadable date field finds this one while its text cannot be
        // read.
        EXPECT_EQ(first_unreadable_date(&w.window), field);
    }
    // A date set over it shows and is read again.
    field->setDate(QDate(2027, 3, 4));
    EXPECT_EQ(tt::text_of(field)->text(), "2027-03-04");
    w.window.repaint();
    EXPECT_FALSE(marked(field));
    EXPECT_EQ(first_unreadable_date(&w.window), nullptr);
}

TEST(DateField, ASectionTypedOverItsSelectionReplacesItAndMovesOnToTheNext) {
    DefaultLocale as("C");
    struct Case {
        const char* form;
        QDate start;
        // Sections are counted from the left of the form: in yyyy-MM-dd, 0 is the year, 1 the
        // month and 2 the day.
        int section;  // 0 the first of the form
        const char* keys;
        QDate wanted;
    };
    // Each row types over one selected section: "5" over day 17 gives day 5, "3" over month 12
    // gives March, and "20270115" over the year fills year, month and day in turn with no
    // separators typed.
    const Case cases[] = {
        {"yyyy-MM-dd", QDate(2026, 12, 17), 2, "19", QDate(2026, 12, 19)},
        {"yyyy-MM-dd", QDate(2026, 12, 17), 2, "5", QDate(2026, 12, 5)},
        {"yyyy-MM-dd", QDate(2026, 12, 17), 1, "3", QDate(2026, 3, 17)},
        {"yyyy-MM-dd", QDate(2026, 12, 17), 0, "20270115", QDate(2027, 1, 15)},
        {"yyyy-MM-dd", QDate(2026, 12, 17), 0, "2027-01-15", QDate(2027, 1, 15)},
        {"yyyy-MM-dd", QDate(2026, 12, 17), 0, "2027-1-5", QDate(2027, 1, 5)},
        {"d MMM yyyy", QDate(2026, 1, 22), 0, "22 Dec 2026", QDate(2026, 12, 22)},
        {"d MMM yyyy", QDate(2027, 1, 26), 0, "28", QDate(2027, 1, 28)},
        {"d MMM yyyy", QDate(2027, 1, 26), 1, "Mar", QDate(2027, 3, 26)},
        {"d MMM yyyy", QDate(2026, 12, 17), 2, "2027", QDate(2027, 12, 17)},
        {"dd.MM.yyyy", QDate(2026, 12, 17), 0, "15.01.2027", QDate(2027, 1, 15)},
        // A closing separator typed after the last section moves over the one that stands there.
        {"d.M.yyyy.", QDate(2026, 1, 22), 0, "22.12.2026.", QDate(2026, 12, 22)},
        {"d.M.yyyy.", QDate(2026, 1, 22), 2, "2027.", QDate(2027, 1, 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.keys);
        FieldWindow w(c.start, c.form);
        tt::show_active(w.window);
        QSignalSpy entered(w.field, &DateField::date_entered);
        tt::click_into(w.field);
        // The selected section is what the first key replaces; the keys that follow move on to the
        // sections after it.
        tt::select_section(w.field, c.section);
        tt::type(c.keys);
        // Enter ends the entry, so exactly one date_entered carries the date that was read.
        tt::press(Qt::Key_Return);
        EXPECT_EQ(w.field->date(), c.wanted);
        EXPECT_FALSE(marked(w.field));
        ASSERT_EQ(entered.count(), 1);
        EXPECT_EQ(entered.at(0).at(0).toDate(), c.wanted);
    }
}

TEST(DateField, ArrowKeysStepTheSectionAtTheCursorAndEnterTheDateAtOnce) {
    DefaultLocale as("C");
    FieldWindow w(QDate(2026, 12, 17), "yyyy-MM-dd");
    tt::show_active(w.window);
    QSignalSpy entered(w.field, &DateField::date_entered);
    tt::click_into(w.field);
    // Section 2 is the day; Up takes 17 to 18 and enters the date without Enter, as the single
    // signal shows.
    tt::select_section(w.field, 2);
    tt::press(Qt::Key_Up);
    EXPECT_EQ(w.field->date(), QDate(2026, 12, 18));
    ASSERT_EQ(entered.count(), 1);
    tt::select_section(w.field, 1);
    // Section 1 is the month; Down takes 2026-12-18 to 2026-11-18 and enters it again, making two
    // signals.
    tt::press(Qt::Key_Down);
    EXPECT_EQ(w.field->date(), QDate(2026, 11, 18));
    EXPECT_EQ(entered.count(), 2);
    // After a date typed whole the cursor stands in its day.
    tt::type_over("2027-01-15");
    tt::press(Qt::Key_Up);
    EXPECT_EQ(w.field->date(), QDate(2027, 1, 16));
    EXPECT_EQ(tt::text_of(w.field)->text(), "2027-01-16");
    // A date typed in another form than the field's steps in the field's own form, from the
    // section at the cursor.
    w.field->setDisplayFormat("d MMM yyyy");
    // The ISO text is read, and the cursor at its end lies in the field's year section, so Up
    // gives 2028 and the text is rewritten as "15 Jan 2028".
    tt::type_over("2027-01-15");
    tt::press(Qt::Key_Up);
    EXPECT_EQ(tt::text_of(w.field)->text(), "15 Jan 2028");
}

// ---------------------------------------------------------------- second shell

namespace {

// Works the task dialog: its dates set as stored, then `work` from the keyboard; answers the
// map when Enter added the task.
std::optional<suite::FieldMap> add_task(const QDate& start, const QDate& end, const std::function<void(suite::AddTaskDialog&)>& work) {
    // The dialog lives only for this call, so the map must be read from it before it is destroyed.
    suite::AddTaskDialog d;
    tt::show_active(d);
    // Dates are set from code before any key, so no rule between them has been applied to these
    // starting values.
    d.start_date_edit()->setDate(start);
    d.end_date_edit()->setDate(end);
    work(d);
    tt::press(Qt::Key_Return);
    // A dialog still shown, or closed without acceptance, means Enter did not add the task, and
    // the caller receives nothing.
    if (d.result() != QDialog::Accepted || d.isVisible()) return std::nullopt;
    return d.get_task_data();
}

}  // namespace

// The end date's day selected and typed over: a first digit that makes a date before the
// start no longer moves the end, and the end typed is the end stored.
TEST(SuiteDates, TheDurationRuleWaitsUntilTheEndDateIsEntered) {
    DefaultLocale as("C");
    ScriptedDialogs dialogs;
    struct Case {
        QDate start, end;
        const char* day;
        QDate stored;
        const char* duration;
    };
    // Durations count both ends: 16 to 19 December is 16, 17, 18 and 19, which makes 4 days, and
    // 16 to 25 December makes 10.
    const Case cases[] = {
        {QDate(2026, 12, 16), QDate(2026, 12, 17), "19", QDate(2026, 12, 19), "4 days"},
        {QDate(2026, 12, 16), QDate(2026, 12, 17), "25", QDate(2026, 12, 25), "10 days"},
        {QDate(2026, 12, 16), QDate(2026, 12, 17), "30", QDate(2026, 12, 30), "15 days"},
        {QDate(2027, 1, 25), QDate(2027, 1, 26), "28", QDate(2027, 1, 28), "4 days"},
        {QDate(2027, 1, 25), QDate(2027, 1, 26), "31", QDate(2027, 1, 31), "7 days"},
        // A whole end before the start still moves, once entered.
        {QDate(2027, 1, 25), QDate(2027, 1, 26), "3", QDate(2027, 1, 26), "2 days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        QString duration;
        const auto task = add_task(c.start, c.end, [&](suite::AddTaskDialog& d) {
            tt::click_into(d.end_date_edit());
            tt::select_section(d.end_date_edit(), 0);
            // Typing "19" passes through day 1, a date before the start; the rule must not fire on
            // that first key.
            tt::type(QString::fromLatin1(c.day));
            // While the end is being typed the start stays as set, so no rule has run yet.
            EXPECT_EQ(d.start_date_edit()->date(), c.start);
            // Enter ends the date's entry first: the label then counts it.
            QObject::connect(d.end_date_edit(), &DateField::date_entered, &d,
                             [&] { duration = d.duration_label()->text(); });
        });
        ASSERT_TRUE(task) << dialogs.describe();
        EXPECT_EQ((*task)["start_date"], iso(c.start).toStdString());
        EXPECT_EQ((*task)["end_date"], iso(c.stored).toStdString());
        // For the "3" row the stored end equals the end set at first, so that row's duration is
        // not compared.
        if (c.stored != c.end) EXPECT_EQ(duration, c.duration);
    }
    // None of the cases may show a message box.
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
}

// A day picked in the calendar pop-up is entered at once, as an arrow key's step is.
TEST(SuiteDates, ADatePickedInTheCalendarOrSteppedAppliesTheRuleAtOnce) {
    DefaultLocale as("C");
    suite::AddTaskDialog d;
    tt::show_active(d);
    d.start_date_edit()->setDate(QDate(2026, 12, 16));
    d.end_date_edit()->setDate(QDate(2026, 12, 17));
    // The start field's pop-up calendar; emitting its clicked signal stands for a day picked with
    // the mouse.
    QCalendarWidget* calendar = d.start_date_edit()->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    emit calendar->clicked(QDate(2027, 1, 15));
    EXPECT_EQ(d.start_date_edit()->date(), QDate(2027, 1, 15));
    // The picked start of 15 January passes the end of 17 December, so the end moves to the day
    // after the start.
    EXPECT_EQ(d.end_date_edit()->date(), QDate(2027, 1, 16));
    EXPECT_EQ(d.duration_label()->text(), "2 days");
    tt::click_into(d.start_date_edit());
    tt::select_section(d.start_date_edit(), 0);
    // Section 0 is the day in this form: the start steps from 15 to 16 January and the end of 16
    // January still holds, giving "1 day".
    tt::press(Qt::Key_Up);
    EXPECT_EQ(d.end_date_edit()->date(), QDate(2027, 1, 16));
    EXPECT_EQ(d.duration_label()->text(), "1 day");
    // The start steps to 17 January, past the end of 16 January, so the end moves to 18 January.
    tt::press(Qt::Key_Up);
    EXPECT_EQ(d.start_date_edit()->date(), QDate(2027, 1, 17));
    EXPECT_EQ(d.end_date_edit()->date(), QDate(2027, 1, 18));
}

TEST(SuiteDates, AStartDateTypedWholeIsStoredAndAnUnreadableOneIsRefusedNamingIt) {
    DefaultLocale as("C");
    ScriptedDialogs dialogs;
    // The ISO form, the shown form and the shown form with a lower-case month must all read as 15
    // January 2027.
    for (const char* typed : {"2027-01-15", "15 Jan 2027", "15 jan 2027"}) {
        SCOPED_TRACE(typed);
        const auto task = add_task(QDate(2026, 12, 16), QDate(2026, 12, 17), [&](suite::AddTaskDialog& d) {
            tt::click_into(d.start_date_edit());
            tt::type_over(QString::fromLatin1(typed));
            // Typing leaves the text exactly as typed until the entry ends.
            EXPECT_EQ(tt::text_of(d.start_date_edit())->text(), QString::fromLatin1(typed));
        });
        ASSERT_TRUE(task) << dialogs.describe();
        EXPECT_EQ((*task)["start_date"], "2027-01-15");
        EXPECT_EQ((*task)["end_date"], "2027-01-16");  // the end before it moved when it was entered
    }
    EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();

    // A fresh dialog for the unreadable start, outside add_task because this Enter must not close
    // it.
    suite::AddTaskDialog d;
    tt::show_active(d);
    d.start_date_edit()->setDate(QDate(2026, 12, 16));
    tt::click_into(d.start_date_edit());
    tt::type_over("2027-13-45");
    tt::press(Qt::Key_Return);
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs.last().title, "Invalid Date");
    // The message names the field's caption and gives the field's current date as an example in
    // both forms.
    EXPECT_EQ(dialogs.last().text, "Start Date: '2027-13-45' is not a date. Type it as 16 Dec 2026 or 2026-12-16.");
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(tt::text_of(d.start_date_edit())->text(), "2027-13-45");
    // Focus returns to the refused field so the planner can retype it at once.
    EXPECT_TRUE(d.start_date_edit()->hasFocus());
    // Emptied, the field asks for a date.
    tt::press(Qt::Key_Backspace);
    tt::press(Qt::Key_Return);
    EXPECT_EQ(dialogs.last().text, "Start Date: enter a date, for example 16 Dec 2026.");
}

// The Gantt's Add Task as a planner works it under each system locale, the working program's
// and two with a decimal comma: the start typed whole after Ctrl+A (as yyyy-MM-dd, and in the
// form the field shows), the end's day typed over its selection, Enter; the task stored holds
// the dates typed, and the end before the start is moved only once entered.
TEST(SuiteDates, TheTaskStoredFromTheGanttHoldsTheDatesTypedUnderEveryLocale) {
    // The Gantt is opened as a planner account, which its add button needs.
    tt::add_account("pia", suite::UserRole::PLANNER);
    ScriptedDialogs dialogs;
    const QDate start(2027, 1, 15);
    for (const char* locale : {"C", "sr_RS", "fr_FR"})
        for (bool shown_form : {false, true}) {
            SCOPED_TRACE(std::string(locale) + (shown_form ? " shown form" : " yyyy-MM-dd"));
            DefaultLocale as(locale);
            suite::GanttWidget view(tt::user_of("pia"));
            QString typed_start, duration;
            // The script runs when the Gantt opens its dialog and answers the dialog's result as
            // the dialog's outcome.
            dialogs.dialog([&](QDialog& dlg) {
                auto& d = dynamic_cast<suite::AddTaskDialog&>(dlg);
                tt::show_active(d);
                d.start_date_edit()->setDate(QDate(2026, 12, 16));
                d.end_date_edit()->setDate(QDate(2026, 12, 17));
                DateField* from = d.start_date_edit();
                // The start is typed either as ISO or in the field's shown form under the current
                // locale.
                typed_start = shown_form ? from->locale().toString(start, from->displayFormat()) : iso(start);
                tt::click_into(from);
                tt::type_over(typed_start);
                tt::click_into(d.end_date_edit());  // the start entered: the end moves to the day after it
                EXPECT_EQ(d.end_date_edit()->date(), QDate(2027, 1, 16));
                tt::select_section(d.end_date_edit(), 0);  // the day, first in these three forms
                // The callback runs after each key and checks the start has not moved while the
                // end is typed.
                tt::type("1", [&](const QString&) { EXPECT_EQ(d.start_date_edit()->date(), start); });
                // "1" is a day before the start: no rule yet, the next key stays the end's.
                EXPECT_EQ(d.end_date_edit()->date(), QDate(2027, 1, 1));
                // The "9" after the "1" makes the day 19.
                tt::type("9");
                tt::press(Qt::Key_Return);
                // Read after Enter ended the end's entry: 15 to 19 January is 5 days.
                duration = d.duration_label()->text();
                return d.result();
            });
            // Clicking Add opens the dialog, which the script above works through.
            view.add_button()->click();
            const suite::FieldMaps tasks = suite::get_data_service().get_tasks();
            ASSERT_FALSE(tasks.empty()) << dialogs.describe();
            EXPECT_EQ(tasks.back()["start_date"], "2027-01-15") << typed_start.toStdString();
            EXPECT_EQ(tasks.back()["end_date"], "2027-01-19");
            EXPECT_EQ(duration, "5 days");
            EXPECT_EQ(dialogs.last().title, "Task Added") << dialogs.describe();
            // Tasks are removed so each locale and form starts from an empty table.
            suite::get_data_service().get_connection().execute("DELETE FROM tasks");
        }
}

namespace {

class PlannerDates : public tt::SuitePlanningFixture {
protected:
    // One work center and one planned order, enough for capacity rows and for the simulation's
    // order list.
    void SetUp() override {
        seed.work_center("WC1", 8.0, "Saw");
        seed.order({.order_number = "WO-1", .product_code = "FG1", .quantity = 2, .status = "Planned"});
        tt::add_account("pia", suite::UserRole::PLANNER);
    }
    ScriptedDialogs dialogs;
};

}  // namespace

// The capacity's "Do:" with its day selected and "22 Dec 2026" typed is 22 December (and so
// under the locales with a decimal comma, the date typed in the form the field shows there),
// and a date neither field reads stops the calculation naming the field.
TEST_F(PlannerDates, TheCapacityAndSimulationDatesAreTheDatesTyped) {
    // The locale guard is an optional so it can be ended and remade for each locale, and the
    // widget pointer keeps the last view alive for the checks after the loop.
    std::optional<DefaultLocale> as;
    std::unique_ptr<suite::ProductionPlannerWidget> shown;
    for (const char* locale : {"sr_RS", "fr_FR", "C"}) {  // C last: the refusals below speak its form
        SCOPED_TRACE(locale);
        // The previous guard ends before the next begins, so locale guards never overlap.
        as.reset();
        as.emplace(locale);
        dialogs.clear_shown();
        // A new widget for each locale, so its date fields take that locale's forms; the previous
        // widget is destroyed.
        shown = std::make_unique<suite::ProductionPlannerWidget>(tt::user_of("pia"));
        suite::ProductionPlannerWidget& view = *shown;
        tt::show_active(view);
        view.tabs()->setCurrentIndex(2);
        view.capacity_from()->setDate(QDate(2026, 12, 20));
        // The end starts on 22 January, so the typed text has to change both day and month to
        // reach 22 December.
        view.capacity_to()->setDate(QDate(2026, 1, 22));
        auto* to = view.capacity_to();
        // The text typed is 22 December in the field's own locale and form, typed from the day
        // section onwards.
        const QString typed = to->locale().toString(QDate(2026, 12, 22), to->displayFormat());
        if (std::string(locale) == "C") EXPECT_EQ(typed, "22 Dec 2026");
        tt::click_into(to);
        tt::select_section(to, 0);
        tt::type(typed);
        EXPECT_EQ(to->date(), QDate(2026, 12, 22)) << typed.toStdString();
        tt::press(Qt::Key_Return);
        view.capacity_button()->click();
        EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
        EXPECT_EQ(view.capacity_model().rowCount(), 3);  // the Saw on 20, 21 and 22 December
    }
    suite::ProductionPlannerWidget& view = *shown;

    auto* from = view.capacity_from();
    tt::click_into(from);
    // A misspelled month cannot be read; the calculation stops, names the field and keeps the
    // three rows from the last run.
    tt::type_over("20 Dce 2026");
    view.capacity_button()->click();
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    EXPECT_EQ(dialogs.last().title, "Greška");
    EXPECT_EQ(dialogs.last().text, "Od: '20 Dce 2026' nije datum. Upiši ga kao 20 Dec 2026 ili 2026-12-20.");
    EXPECT_EQ(view.capacity_model().rowCount(), 3);
    EXPECT_TRUE(from->hasFocus());

    // The simulation needs a selected order before its due date is read.
    view.tabs()->setCurrentIndex(3);
    ASSERT_GT(view.sim_wo_combo()->count(), 0);
    view.sim_wo_combo()->setCurrentIndex(0);
    tt::click_into(view.sim_due_date());
    // 30 February is no date, so the simulation is refused and writes no result.
    tt::type_over("2027-02-30");
    view.simulate_button()->click();
    ASSERT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_EQ(dialogs.last().text, "Novi Due Date: '2027-02-30' nije datum. Upiši ga kao 1 Jan 2000 ili 2000-01-01.");
    EXPECT_TRUE(view.sim_result()->toPlainText().isEmpty());
    // Once the date reads, the same button runs the simulation with no new message, and the result
    // shows the date typed.
    tt::type_over("2027-02-28");
    view.simulate_button()->click();
    EXPECT_EQ(dialogs.count(), 2) << dialogs.describe();
    EXPECT_TRUE(view.sim_result()->toPlainText().contains("Due Date: 2027-02-28")) << view.sim_result()->toPlainText().toStdString();
}

// ---------------------------------------------------------------- working program

namespace {

using namespace torva::plant;

// The data the dialogs open on: M00001 with a price (price-1) from 2020 to 2040, FG00001 with
// the version ver-FG00001-1.0 and the order wo-1.
void seed_dated(Database& db) {
    // Seeds one material with a price, one product with one BOM version, and one order tied to
    // that version.
    tt::PlantSeed seed(db);
    const std::string steel = seed.material("M00001", "Čelični profil 40x40x2 mm, pocinkovan");
    seed.price(steel, 12.5, "2020-01-01", std::string("2040-01-01"));
    seed.product("FG00001", "Kancelarijska stolica");
    const std::string version = seed.version("FG00001", "1.0", std::string("2020-01-01"), std::string("2040-01-01"));
    seed.order({.product_code = "FG00001", .quantity = 40, .bom_version_id = version, .due_date = "2026-06-01",
                .id = "wo-1"});
}

// Answers the first column of the first row, or nothing when the query returns no rows.
std::optional<std::string> text_at(Database& db, const std::string& sql) {
    const auto rows = db.execute_query(sql);
    if (rows.empty()) return std::nullopt;
    return rows.front()[0].as_opt_text();
}

// A dialog of another type throws std::bad_cast, so a wrong case fails loudly instead of reading a
// wrong field.
template <class D>
D& as(QDialog& d) {
    return dynamic_cast<D&>(d);
}

// One date field of a working-program dialog: how to open the dialog ready to save, the field,
// its caption (Serbian, English), the save and where the date is stored.
struct DatedDialog {
    // The case's label in test traces.
    const char* name;
    std::function<std::unique_ptr<QDialog>(Database&)> open;
    std::function<DateField*(QDialog&)> field;
    const char* caption_sr;
    const char* caption_en;
    // The ISO text typed into the field; after the save the column read by stored must hold
    // exactly this text.
    const char* typed;
    std::function<std::optional<std::string>(Database&)> stored;
};

std::vector<DatedDialog> dated_dialogs() {
    // Static so the service outlives the lambda that built it while its dialog is in use; each
    // call replaces and destroys the previous service.
    static std::unique_ptr<WorkOrderService> orders;
    auto order_service = [](Database& db) -> WorkOrderService& {
        orders = std::make_unique<WorkOrderService>(db);
        return *orders;
    };
    // The first item and a price are set, so only the date decides whether the dialog saves.
    auto add_price = [](Database& db) {
        auto d = std::make_unique<AddPriceDialog>(db);
        d->item_combo()->setCurrentIndex(0);
        d->fields().price->setValue(5.0);
        return std::unique_ptr<QDialog>(std::move(d));
    };
    auto edit_price = [](Database& db) {
        // Opens the seeded price-1 as loaded for editing.
        return std::unique_ptr<QDialog>(std::make_unique<EditPriceDialog>(db, *PriceListService(db).load_for_edit("price-1")));
    };
    // Each BOM version case gets its own version number, so its stored row can be found by version
    // alone.
    auto new_version = [](const char* version) {
        return [version](Database& db) {
            auto d = std::make_unique<CreateBOMVersionDialog>(db);
            d->product_combo()->setCurrentIndex(0);
            d->version_edit()->setText(QString::fromLatin1(version));
            return std::unique_ptr<QDialog>(std::move(d));
        };
    };
    auto edit_version = [](Database& db) {
        return std::unique_ptr<QDialog>(
            std::make_unique<EditBOMVersionDialog>(db, *BomService(db).version_for_edit("ver-FG00001-1.0")));
    };
    // Finds the newest price added by a dialog, skipping the seeded one; %1 is replaced by the
    // column to read.
    const char* newest_price = "SELECT %1 FROM price_list WHERE id <> 'price-1' ORDER BY rowid DESC";
    auto column = [](const char* sql, const char* name) { return QString::fromLatin1(sql).arg(name).toStdString(); };
    return {
        {"new work order, due date",
         [=](Database& db) {
             auto d = std::make_unique<CreateWorkOrderDialog>(order_service(db));
             d->product_combo->setCurrentIndex(0);
             return std::unique_ptr<QDialog>(std::move(d));
         },
         [](QDialog& d) { return as<CreateWorkOrderDialog>(d).due_date_edit; }, "Rok", "Due date", "2027-01-15",
         [](Database& db) { return text_at(db, "SELECT due_date FROM work_orders WHERE id <> 'wo-1'"); }},
        {"edit work order, due date",
         [=](Database& db) {
             WorkOrderService& service = order_service(db);
             return std::unique_ptr<QDialog>(std::make_unique<EditWorkOrderDialog>(service, *service.load_for_edit("wo-1")));
         },
         [](QDialog& d) { return as<EditWorkOrderDialog>(d).due_date_edit; }, "Rok", "Due date", "2027-01-15",
         [](Database& db) { return text_at(db, "SELECT due_date FROM work_orders WHERE id = 'wo-1'"); }},
        {"add price, valid from", add_price,
         [](QDialog& d) { return static_cast<DateField*>(as<AddPriceDialog>(d).fields().valid_from); }, "Važi od",
         "Valid from", "2025-03-02", [=](Database& db) { return text_at(db, column(newest_price, "valid_from")); }},
        {"add price, valid to", add_price, [](QDialog& d) { return as<AddPriceDialog>(d).fields().valid_to_field->date_edit(); },
         "Važi do (opciono)", "Valid to (optional)", "2031-05-20",
         [=](Database& db) { return text_at(db, column(newest_price, "valid_to")); }},
        {"edit price, valid from", edit_price,
         [](QDialog& d) { return static_cast<DateField*>(as<EditPriceDialog>(d).fields().valid_from); }, "Važi od",
         "Valid from", "2025-03-02",
         [](Database& db) { return text_at(db, "SELECT valid_from FROM price_list WHERE id = 'price-1'"); }},
        {"edit price, valid to", edit_price,
         [](QDialog& d) { return as<EditPriceDialog>(d).fields().valid_to_field->date_edit(); }, "Važi do (opciono)",
         "Valid to (optional)", "2031-05-20",
         [](Database& db) { return text_at(db, "SELECT valid_to FROM price_list WHERE id = 'price-1'"); }},
        {"new BOM version, valid from", new_version("2.0"),
         [](QDialog& d) { return static_cast<DateField*>(as<CreateBOMVersionDialog>(d).valid_from_edit()); }, "Važi od",
         "Važi od", "2025-03-02",
         [](Database& db) { return text_at(db, "SELECT valid_from FROM bom_versions WHERE version = '2.0'"); }},
        {"new BOM version, valid to", new_version("3.0"),
         [](QDialog& d) { return as<CreateBOMVersionDialog>(d).valid_to_field()->date_edit(); }, "Važi do (opciono)",
         "Važi do (opciono)", "2031-05-20",
         [](Database& db) { return text_at(db, "SELECT valid_to FROM bom_versions WHERE version = '3.0'"); }},
        {"edit BOM version, valid from", edit_version,
         [](QDialog& d) { return static_cast<DateField*>(as<EditBOMVersionDialog>(d).valid_from_edit()); }, "Važi od",
         "Važi od", "2025-03-02",
         [](Database& db) { return text_at(db, "SELECT valid_from FROM bom_versions WHERE version = '1.0'"); }},
        {"edit BOM version, valid to", edit_version,
         [](QDialog& d) { return as<EditBOMVersionDialog>(d).valid_to_field()->date_edit(); }, "Važi do", "Važi do",
         "2031-05-20", [](Database& db) { return text_at(db, "SELECT valid_to FROM bom_versions WHERE version = '1.0'"); }},
    };
}

}  // namespace

// Every date field of the working program's dialogs, typed over with Ctrl+A key by key and
// saved with Enter: the date typed is the date stored; a date the field cannot read is refused
// naming the field in the window's language, and nothing is stored.
TEST(PlantDates, EveryDialogStoresTheDateTypedOrRefusesItNamingTheField) {
    // The body runs once per working setting, each on its own database file named after the
    // setting's language.
    tt::under_each_setting([](const tt::WorkSetting& s) {
        Database db = tt::make_database(std::string("dated_") + s.language + ".db");
        seed_dated(db);
        for (const DatedDialog& c : dated_dialogs()) {
            SCOPED_TRACE(c.name);
            ScriptedDialogs dialogs;
            {  // a date it cannot read
                auto dialog = c.open(db);
                tt::show_active(*dialog);
                DateField* field = c.field(*dialog);
                // The field's date before typing, in ISO, is the example the refusal must give.
                const QString before = iso(field->date());
                // Read before the save attempt, so the check after it can show that nothing was
                // written.
                const auto stored_before = c.stored(db);
                tt::click_into(field);
                tt::type_over("2031-13-20");
                tt::press(Qt::Key_Return);
                ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
                EXPECT_EQ(dialogs.last().kind, DialogKind::Warning);
                const bool serbian = std::string(s.language) == "sr";
                EXPECT_EQ(dialogs.last().title, serbian ? "Greška" : "Error");
                // The expected message is built from the caption in the window's language and the
                // date the field held.
                EXPECT_EQ(dialogs.last().text,
                          QString::fromUtf8(serbian ? "%1: '2031-13-20' nije datum. Upiši ga kao %2."
                                                    : "%1: '2031-13-20' is not a date. Type it as %2.")
                              .arg(QString::fromUtf8(serbian ? c.caption_sr : c.caption_en), before));
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_EQ(tt::text_of(field)->text(), "2031-13-20");
                EXPECT_TRUE(marked(field));
                EXPECT_EQ(c.stored(db), stored_before);
            }
            // Shown dialogs are cleared so the valid save's count starts from zero.
            dialogs.clear_shown();
            auto dialog = c.open(db);
            tt::show_active(*dialog);
            DateField* field = c.field(*dialog);
            tt::click_into(field);
            // Ctrl+A selects the whole text, so each key typed replaces it from the start.
            tt::press(Qt::Key_A, Qt::ControlModifier);
            tt::type(QString::fromLatin1(c.typed),
                     [&](const QString& so_far) { EXPECT_EQ(tt::text_of(field)->text(), so_far); });
            tt::press(Qt::Key_Return);
            ASSERT_EQ(dialogs.count(DialogKind::Success), 1) << dialogs.describe();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            // The stored column holds the ISO text typed, character for character.
            EXPECT_EQ(c.stored(db), std::string(c.typed));
        }
    });
}

TEST(PlantDates, TheRefusalSpeaksTheWindowsLanguage) {
    struct Case {
        const char* language;
        const char* title;
        const char* not_a_date;
    };
    // Each text's %1 is filled with the field's date in ISO before comparison.
    const Case cases[] = {
        {"sr", "Greška", "Rok: '2027-13-45' nije datum. Upiši ga kao %1."},
        {"en", "Error", "Due date: '2027-13-45' is not a date. Type it as %1."},
        {"de_de", "Fehler", "Liefertermin: '2027-13-45' ist kein Datum. Geben Sie es als %1 ein."},
        {"es_es", "Error", "Fecha límite: '2027-13-45' no es una fecha. Escríbela como %1."},
        {"zh_cn", "错误", "交期：'2027-13-45' 不是日期。请按 %1 的格式输入。"},
    };
    Database db = tt::make_database();
    seed_dated(db);
    WorkOrderService service(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        set_language(c.language);
        ScriptedDialogs dialogs;
        CreateWorkOrderDialog d(service);
        d.product_combo->setCurrentIndex(0);
        tt::show_active(d);
        // The due date shown before typing, used as the example in the refusal.
        const QString shown = iso(d.due_date_edit->date());
        tt::click_into(d.due_date_edit);
        tt::type_over("2027-13-45");
        // The save button refuses the date as Enter does in the other tests.
        d.save_button->click();
        ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
        EXPECT_EQ(dialogs.last().title, QString::fromUtf8(c.title));
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(c.not_a_date).arg(shown));
    }
    set_language("en");
    ScriptedDialogs dialogs;
    CreateWorkOrderDialog d(service);
    d.product_combo->setCurrentIndex(0);
    tt::show_active(d);
    tt::click_into(d.due_date_edit);
    // Year 1700 reads as a date but lies outside the range the message states.
    tt::type_over("1700-01-01");
    d.save_button->click();
    EXPECT_EQ(dialogs.last().text, "Due date: enter a date from 1752-09-14 to 9999-12-31.");
    // The default language is restored so later tests start from it.
    set_language(DEFAULT_LANGUAGE);
    // Only the seeded order remains: no refused save wrote a row.
    EXPECT_EQ(db.execute_query("SELECT COUNT(*) FROM work_orders").at(0)[0].as_int(), 1);
}

// The planner analytics filter once a due date is entered, not at each key of it; a due date
// the field cannot read filters nothing and is named.
TEST(PlantDates, TheAnalyticsFilterOnTheDueDateEntered) {
    DefaultLocale as("C");
    Database db = tt::make_database();
    seed_dated(db);
    ReportsTab tab(db);
    tt::show_active(tab);
    ScriptedDialogs dialogs;
    // Each model reset counts as one filtering of the planner analytics.
    QSignalSpy reloads(&tab.planner_model(), &QAbstractItemModel::modelReset);
    DateField* to = tab.due_to_edit();
    tt::click_into(to);
    tt::press(Qt::Key_A, Qt::ControlModifier);
    tt::type("2027-01-15");
    // No reset while the date is being typed, even though its text already reads as a date.
    EXPECT_EQ(reloads.count(), 0);
    tt::press(Qt::Key_Return);
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(to->date(), QDate(2027, 1, 15));

    // An unreadable text ended with Enter does not filter.
    tt::type_over("2027-13-45");
    tt::press(Qt::Key_Return);
    EXPECT_EQ(reloads.count(), 1);
    // The filter button refuses the unreadable date with a message and does not reset the model.
    tab.planner_filter_button()->click();
    EXPECT_EQ(reloads.count(), 1);
    ASSERT_EQ(dialogs.count(), 1) << dialogs.describe();
    // The example date is 15 January 2027, the last date the field entered before the unreadable
    // text.
    EXPECT_EQ(dialogs.last().text, "do: '2027-13-45' nije datum. Upiši ga kao 15 Jan 2027 ili 2027-01-15.");
}
