#pragma once
// The number fields of both programs. They read and show numbers in the programs' own form,
// whatever locale the system or QLocale::setDefault sets: "." is the decimal point, and a set
// value shows without groups.
//
// A field keeps what the planner typed, key by key, and reads it whole or not at all:
// - A decimal field reads one "," or "." as the decimal point ("12,5" is 12.5). With both
//   separators the last one is the decimal point and the other one stands between groups of
//   exactly three digits ("1,234.5", the form the tables show, and "1.234,5" are 1234.5); a
//   separator used several times alone stands between such groups ("1,234,567").
// - A whole-number field reads "," and "." only between groups of three digits ("1,500" and
//   "1.500" are 1500); "12,5" is no whole number.
// - More decimals than the field holds, groups that are not exact, and a value beyond the
//   field's range are kept as typed: the field is marked, its value stays what it last read,
//   and text_acceptable() says no, so a save that asks first refuses instead of storing a
//   number cut to fit. Nothing the planner typed is dropped or clamped, not when the field
//   loses the focus, not on Enter, not when its range changes. Only characters that can be no
//   part of a number (letters, a minus where the field takes none) are refused as typed.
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

// What a dialog asks a number field before it reads its value.
class NumberField {
public:
    virtual ~NumberField() = default;
    // True when the text is a number the field reads whole and holds within its range.
    virtual bool text_acceptable() const = 0;
    // The field's lowest and highest value as the user reads numbers: "0.00", "999,999.99".
    virtual QString minimum_text() const = 0;
    virtual QString maximum_text() const = 0;
    // True while the field still shows, untouched, a stored value it cannot hold that
    // show_stored_value gave it: a save that writes only what the planner changed leaves that
    // value as it is, so the field does not stop it.
    virtual bool keeps_stored_value() const = 0;
    virtual QAbstractSpinBox* spin_box() = 0;
};

namespace detail {

void mark_unreadable(QAbstractSpinBox* box, bool unreadable);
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

    QString minimum_text() const override;
    QString maximum_text() const override;

    // Shows `value`: as the field's value when it holds it, else whole and marked (a save that
    // asks the field refuses it until the planner types a number the field takes).
    void show_value(double value);
    // The same for a stored value that a save writes only when the planner changes it.
    void show_stored_value(double value);
    // A new range; the text stays as it is (marked when it falls outside).
    void set_limits(double minimum, double maximum);

private:
    void show_number(double value, bool kept);
};

class WholeNumberField : public detail::NumberFieldBase<QSpinBox> {
    Q_OBJECT
public:
    explicit WholeNumberField(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;
    void fixup(QString& input) const override;

    QString minimum_text() const override;
    QString maximum_text() const override;

    // As DecimalField's.
    void show_value(long long value);
    void show_stored_value(long long value);

private:
    void show_number(long long value, bool kept);
};

// The first number field inside `scope` that is shown and enabled and whose text it does not
// accept (a stored value it keeps aside), in the order the fields were made; null when every
// one reads.
NumberField* first_unreadable_number(QWidget* scope);

// The caption a form gives `field` (the label of its form row, or the label left of it in a
// grid, or one whose buddy it is), without the closing ":"; empty when it has none.
QString caption_of(const QWidget* field);

}  // namespace torva
