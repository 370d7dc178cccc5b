#pragma once
// The number fields of both programs. They read and show numbers in the programs' own form,
// whatever locale the system or QLocale::setDefault sets: "." is the decimal point, and a set
// value shows without groups.
//
// A field keeps every key the planner typed and every text pasted, and reads that text whole
// or not at all; it never refuses a key, so it never ends on a part of what was typed:
// - Between groups of exactly three digits a field takes a blank, a non-breaking space or an
//   apostrophe ("12 500", "1 234,56", "1'234.5"); "," and "." stand there too, where the text
//   leaves no doubt: with both separators the last one is the decimal point and the other one
//   stands between groups ("1,234.5", the form the tables show, and "1.234,5" are 1234.5), a
//   separator used several times stands between groups ("1,234,567"), and beside a blank
//   group separator "," and "." are the decimal point ("1 234,5").
// - One "," or "." alone is the decimal point ("12,5" is 12.5) unless exactly three digits
//   follow it after one to three digits ("1,500"): such a text reads 1500 in a whole-number
//   field and is refused in a decimal field, naming both numbers where the field could hold
//   either ("1.5 or 1500?") and the decimals where it holds fewer. So one text never means two
//   numbers in two fields.
// - A whole-number field reads no decimal point ("12,5" is no whole number).
// - Anything else (letters, "1e3", "-5" where the field takes nothing below 0, more decimals
//   than the field holds, groups that are not exact, a value beyond the range) is kept as it
//   stands: the field is marked, its value stays what it last read, text_acceptable() says
//   no, and refusal() tells why, so a save that asks first refuses naming the cause instead of
//   storing a number cut to fit. Nothing the planner typed is dropped or clamped, not when the
//   field loses the focus, not on Enter, not when its range changes.
// - When editing ends on a text the field reads, it shows the number in the programs' form
//   ("1234.50").
// A value the field cannot hold (beyond its range, or with more decimals), such as a stored one,
// is shown whole by show_value and marked the same way, never clamped or rounded to fit.
// Qt's own interpretText() still puts the last value back over a text the field does not read;
// the programs call it only on a text the field reads.
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QString>

#include <functional>

class QWidget;

namespace torva {

// The locale of the programs' number fields: C digits, no groups shown.
QLocale number_field_locale();

// Why a field does not read its text.
enum class NumberFault {
    None,             // it reads the text
    Empty,            // nothing typed
    NotANumber,       // a character that is no part of a number, or groups that are not exact
    TooManyDecimals,  // more decimals than the field holds (a whole-number field: any point)
    TwoReadings,      // "1,500" where the field could hold both 1.5 and 1500
    OutOfRange,       // a number beyond the field's range
    NoRoom,           // the range holds no number the dialog takes (nothing is available)
};

// What a refusal says of a field's text.
struct NumberRefusal {
    NumberFault fault = NumberFault::None;
    QString caption;           // the field's caption (caption_of)
    QString text;              // the number as it stands, without prefix, suffix and outer blanks
    int decimals = 0;          // the most decimals the field holds (0: a whole number)
    QString minimum;           // the range as the user reads numbers: "0.01", "999,999.99"
    QString maximum;
    QString as_point;          // TwoReadings: the text with its separator as the point ("1.5")
    QString as_groups;         // TwoReadings, TooManyDecimals: with the separator between groups
                               // ("1500"), where it can stand there (TooManyDecimals: and the
                               // field takes that number); else empty
};

// What a dialog asks a number field before it reads its value.
class NumberField {
public:
    virtual ~NumberField() = default;
    // True when the text is a number the field reads whole and holds within its range.
    virtual bool text_acceptable() const = 0;
    // Why the field does not read its text (fault None when it does).
    virtual NumberRefusal refusal() const = 0;
    // The lowest value a refusal names as the user reads numbers ("0.00", or "0.01" for a field
    // whose dialog takes only numbers above 0) and the highest one ("999,999.99").
    virtual QString minimum_text() const = 0;
    virtual QString maximum_text() const = 0;
    // True while the field still shows, untouched, a stored value it cannot hold that
    // show_stored_value gave it: a save that writes only what the planner changed leaves that
    // value as it is, so the field does not stop it.
    virtual bool keeps_stored_value() const = 0;
    virtual QAbstractSpinBox* spin_box() = 0;
};

namespace detail {

// What a field's text reads as.
struct TextReading {
    QValidator::State state = QValidator::Intermediate;
    QString c_form;  // Acceptable: the number in the C form ("-1234.5"), for QString to read
    NumberFault fault = NumberFault::Empty;
    QString as_point;   // see NumberRefusal
    QString as_groups;
};

// The refusal of `box`'s text as `reading` read it; `lowest` and `highest` as the user reads
// numbers, `no_room` when the range holds no number the dialog takes.
NumberRefusal refusal_of(const QAbstractSpinBox* box, const TextReading& reading, int decimals, const QString& lowest,
                         const QString& highest, bool no_room);

void mark_unreadable(QAbstractSpinBox* box, bool unreadable);
// The refusal every save shows for a field of `scope` that does not read its text: the warning
// `title` / `text`, then the field takes the focus with its text selected.
void refuse_field(QWidget* scope, QAbstractSpinBox* box, const QString& title, const QString& text);
// Runs `handle` (Qt ending an edit) and puts a text the field does not read back where Qt
// replaced it by the field's last value.
void keep_unread_text(QLineEdit* edit, bool acceptable, const std::function<void()>& handle);

// What both fields do alike: they keep a text they do not read when the editing ends (focus
// out, Enter, hiding and showing again), step only from a number they read, show a value they
// cannot hold whole, and tell a save whether their text reads.
template <class SpinBox>
class NumberFieldBase : public SpinBox, public NumberField {
public:
    explicit NumberFieldBase(QWidget* parent) : SpinBox(parent) {
        this->setLocale(number_field_locale());
        QObject::connect(this->lineEdit(), &QLineEdit::textChanged, this,
                         [this] { mark_unreadable(this, !text_acceptable()); });
    }

    bool text_acceptable() const override { return this->hasAcceptableInput(); }
    bool keeps_stored_value() const override {
        return !kept_text_.isEmpty() && this->lineEdit()->text() == kept_text_;
    }
    QAbstractSpinBox* spin_box() override { return this; }

    // From a text it does not read the field cannot step; it keeps the text.
    void stepBy(int steps) override {
        if (text_acceptable()) SpinBox::stepBy(steps);
    }

protected:
    // Shows a value the field does not hold as `number`, marked; with `kept` a save leaves it
    // aside while the text stays untouched.
    void show_unheld(const QString& number, bool kept) {
        this->lineEdit()->setText(this->prefix() + number + this->suffix());
        kept_text_ = kept ? this->lineEdit()->text() : QString();
        mark_unreadable(this, !text_acceptable());
    }
    // The field shows a value it holds.
    void shown_held() {
        kept_text_.clear();
        mark_unreadable(this, !text_acceptable());
    }

    void focusOutEvent(QFocusEvent* event) override {
        keep_unread_text(this->lineEdit(), text_acceptable(), [&] { SpinBox::focusOutEvent(event); });
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return SpinBox::keyPressEvent(event);
        keep_unread_text(this->lineEdit(), text_acceptable(), [&] { SpinBox::keyPressEvent(event); });
    }
    void hideEvent(QHideEvent* event) override {
        keep_unread_text(this->lineEdit(), text_acceptable(), [&] { SpinBox::hideEvent(event); });
    }
    void showEvent(QShowEvent* event) override {
        keep_unread_text(this->lineEdit(), text_acceptable(), [&] { SpinBox::showEvent(event); });
    }

private:
    QString kept_text_;  // the stored value show_stored_value could not hold, as shown
};

}  // namespace detail

class DecimalField : public detail::NumberFieldBase<QDoubleSpinBox> {
    Q_OBJECT
public:
    explicit DecimalField(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
    void fixup(QString& input) const override;

    NumberRefusal refusal() const override;
    QString minimum_text() const override;
    QString maximum_text() const override;

    // For a dialog that takes only a number above 0 and refuses 0 with its own message (a
    // price, a quantity received): the range a refusal names starts at the field's smallest
    // step above 0 ("0.01"), never at a value the dialog refuses anyway.
    void set_above_zero(bool above_zero);

    // Shows `value`: as the field's value when it holds it, else whole and marked (a save that
    // asks the field refuses it until the planner types a number the field takes).
    void show_value(double value);
    // The same for a stored value that a save writes only when the planner changes it.
    void show_stored_value(double value);
    // A new range; the text stays as it is (marked when it falls outside).
    void set_limits(double minimum, double maximum);

private:
    detail::TextReading read_text(const QString& text) const;
    double lowest_taken() const;
    void show_number(double value, bool kept);

    bool above_zero_ = false;
};

class WholeNumberField : public detail::NumberFieldBase<QSpinBox> {
    Q_OBJECT
public:
    explicit WholeNumberField(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;
    void fixup(QString& input) const override;

    NumberRefusal refusal() const override;
    QString minimum_text() const override;
    QString maximum_text() const override;

    // As DecimalField's.
    void show_value(long long value);
    void show_stored_value(long long value);

    // A field of numbers that are no counts or amounts (a year) names its range without ","
    // between groups: "2020 to 2100", not "2,020 to 2,100".
    void set_digit_groups(bool grouped) { digit_groups_ = grouped; }

private:
    detail::TextReading read_text(const QString& text) const;
    void show_number(long long value, bool kept);
    QString limit_text(int limit) const;

    bool digit_groups_ = true;
};

// The first number field inside `scope` that is shown and enabled and whose text it does not
// accept (a stored value it keeps aside), in the order the fields were made; null when every
// one reads.
NumberField* first_unreadable_number(QWidget* scope);

// What every save of both programs asks before it reads its number fields: while a number
// field of `scope` holds a text it does not read, a warning titled `title` says `text` of its
// refusal, the field takes the focus with its text selected, and the answer is false.
bool numbers_read(QWidget* scope, const QString& title, const std::function<QString(const NumberRefusal&)>& text);

// The caption a form gives `field` (the label of its form row, or the label left of it in a
// grid, or one whose buddy it is), without the closing ":"; empty when it has none. A field
// inside a compound one that passes it the focus (its focus proxy) has the compound's caption.
QString caption_of(const QWidget* field);

}  // namespace torva
