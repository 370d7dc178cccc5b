#pragma once
// The date field of both programs: a QDateEdit (arrow keys, mouse wheel and the calendar pop-up
// as Qt has them) that takes a date typed as planners type it.
//
// - A date typed whole, key by key, after the text is selected (Ctrl+A) is the date the field
//   reads, in the form the field shows ("2027-01-15", "15 Jan 2027", "15.01.2027") or as
//   "yyyy-MM-dd" wherever the field shows another form; a day or month of one digit is taken
//   ("2027-1-5").
// - Typed over a selected section ("17" of "2026-12-17"), the keys replace that section; a
//   section typed full, or the separator that follows it, moves on to the next section
//   selected, so "20270115" and "2027-01-15" typed over the selected year give the same date.
// - The field never refuses a key and never ends on a part of what was typed: a text it does not
//   read (a mistyped month, a date beyond its range, nothing at all) stays as typed and is
//   marked as number fields are; text_acceptable() says no and refusal() tells why, so a save
//   asks first and refuses naming the field. The date is then the date last entered.
// - A year shows with four digits, whatever form the locale gives dates.
//
// A date typed key by key passes through dates that are no entry ("2026-12-1" on the way to
// "2026-12-19"): dateChanged follows every date read, date_entered only dates entered. A rule
// between two dates (an end after its start) listens to date_entered, never to dateChanged.
#include <QDate>
#include <QDateEdit>
#include <QString>

#include <functional>

class QFocusEvent;
class QHideEvent;
class QKeyEvent;
class QPaintEvent;
class QShowEvent;
class QWidget;

namespace torva {

// Why a date field does not read its text.
enum class DateFault {
    None,        // it reads the text
    Empty,       // nothing typed
    NotADate,    // no date in the form the field shows, nor "yyyy-MM-dd"
    OutOfRange,  // a date beyond the field's range
};

// What a refusal says of a date field's text.
struct DateRefusal {
    DateFault fault = DateFault::None;
    QString caption;  // the field's caption (caption_of)
    QString text;     // the text as it stands, without outer blanks
    QString example;  // the field's date in the form the field shows ("16 Dec 2026")
    QString iso;      // that date as "yyyy-MM-dd" where the field shows another form; else empty
    QString minimum;  // the range, in the form the field shows
    QString maximum;
};

class DateField : public QDateEdit {
    Q_OBJECT
public:
    explicit DateField(QWidget* parent = nullptr);
    explicit DateField(const QDate& date, QWidget* parent = nullptr);

    // True when the text is a date the field reads within its range (or its special value).
    bool text_acceptable() const;
    // Why the field does not read its text (fault None when it does).
    DateRefusal refusal() const;
    // The date `text` reads as in this field, in its range or not; invalid when it reads none.
    QDate read(const QString& text) const;

signals:
    // A date entered: when a typed date is done (the field left, Enter), and at once when a date
    // is set otherwise (an arrow key, the mouse wheel, the calendar, the program). Only when the
    // date differs from the one last entered.
    void date_entered(const QDate& date);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QDateTime dateTimeFromText(const QString& text) const override;
    void stepBy(int steps) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Keys typed as text; a typed separator already standing at the cursor moves over it.
    void type_text(const QString& text);
    // After a digit that fills its section, the next section is selected.
    void move_on_when_full();
    // Selects the section that begins at or after `from` (past any separator).
    void select_section_from(int from);
    // Editing ends (focus out, Enter): a text the field does not read stays as typed, and a
    // date read is entered.
    void end_edit(const std::function<void()>& base, bool entered);
    void enter_date();
    void remark();
    // True while the text is exactly what the field shows for its date: Qt's own section
    // handling (cursor, steps, Tab between sections) then works on it.
    bool shows_own_form() const;
    // Hands a cursor move to Qt's own section handling, when the text lets it.
    void follow_cursor(int from, int to);

    QDate last_entered_;
    int typing_ = 0;         // inside keys that edit the text
    bool moved_on_ = false;  // the last key moved on to the next section, selected
};

// The first date field inside `scope` that is shown and enabled and does not read its text, in
// the order the fields were made; null when every one reads.
DateField* first_unreadable_date(QWidget* scope);

// What a save asks before it reads its date fields: while a date field of `scope` holds a text
// it does not read, a warning titled `title` says `text` of its refusal, the field takes the
// focus with its text selected, and the answer is false.
bool dates_read(QWidget* scope, const QString& title, const std::function<QString(const DateRefusal&)>& text);

}  // namespace torva
