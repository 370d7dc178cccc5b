#include "widgets/number_field.h"

#include <QColor>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "common/number_format.h"
#include "widgets/ui_helpers.h"

namespace torva {

namespace {

// The property a marked field carries (true while its text is not a number it holds).
constexpr const char* kUnreadableProperty = "unreadable";
const QColor kMarkColor(0xff, 0xd6, 0xd6);

// Where the number stands in a field's text: between its prefix and suffix, when present.
struct NumberSpan {
    int start = 0;
    int length = 0;
};

NumberSpan number_span(const QString& text, const QString& prefix, const QString& suffix) {
    NumberSpan span{0, static_cast<int>(text.size())};
    if (!prefix.isEmpty() && text.startsWith(prefix)) {
        span.start = static_cast<int>(prefix.size());
        span.length -= span.start;
    }
    if (!suffix.isEmpty() && text.endsWith(suffix) && span.length >= suffix.size())
        span.length -= static_cast<int>(suffix.size());
    return span;
}

QString number_part(const QString& text, const QString& prefix, const QString& suffix) {
    const NumberSpan span = number_span(text, prefix, suffix);
    return text.mid(span.start, span.length).trimmed();
}

using detail::TextReading;

TextReading refused(NumberFault fault) { return {QValidator::Intermediate, {}, fault, {}, {}}; }

// The shortest text with at least `decimals` decimals that reads back to `value` exactly.
std::string exact_text(double value, int decimals) {
    for (int d = std::max(decimals, 0); d <= 17; ++d) {
        const std::string text = format_fixed(value, d);
        if (QString::fromStdString(text).toDouble() == value) return text;
    }
    return format_plain(value);
}

// A limit of a field as the user reads numbers: with "," between thousands and the decimals
// it needs, at least two where the field holds two ("0.00", "999,999.99", "0.0001").
std::string limit_text(double value, int decimals) {
    int shown = std::min(decimals, 2);
    while (shown < decimals && QString::fromStdString(format_fixed(value, shown)).toDouble() != value) ++shown;
    return format_fixed(value, shown, true);
}

bool is_ascii_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The marks planners set between digit groups that can never be a decimal point: a blank, a
// non-breaking, narrow or thin space, an apostrophe (Swiss "1'234.5", also typographic).
bool is_group_mark(QChar c) {
    switch (c.unicode()) {
        case u' ':
        case u'\u00A0':
        case u'\u202F':
        case u'\u2009':
        case u'\'':
        case u'\u2019': return true;
        default: return false;
    }
}

constexpr QChar kGroupMark = QLatin1Char(' ');  // every group mark, once the text is read

// Digits with `separator` between groups of exactly three ("1,234,567"), as digits alone;
// none when the groups are not exact.
std::optional<QString> grouped_digits(const QString& text, QChar separator) {
    const QStringList groups = text.split(separator);
    const QString& first = groups.front();
    if (first.isEmpty() || first.size() > 3 || (groups.size() > 1 && first.front() == QLatin1Char('0')))
        return std::nullopt;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups[i].size() != 3) return std::nullopt;
    return groups.join(QString());
}

// A number's text taken apart: its sign, its integer and decimal digits, and for a text with
// one "," or "." that may stand between groups as well ("1,500") the digits read that way.
struct Parts {
    NumberFault fault = NumberFault::None;  // NotANumber or Empty when the text is no number
    QString sign;
    QString integer;
    QString fraction;
    bool point = false;  // the text has a decimal point (also "12," with no digit after it)
    std::optional<QString> as_groups;
};

Parts no_number(NumberFault fault) {
    Parts p;
    p.fault = fault;
    return p;
}

// Reads the number part of a field's text by the rules of the header, for every field alike.
Parts take_apart(const QString& typed) {
    QString text = typed;
    if (text.isEmpty()) return no_number(NumberFault::Empty);
    Parts p;
    if (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) {
        if (text.front() == QLatin1Char('-')) p.sign = QStringLiteral("-");
        text.remove(0, 1);
    }
    for (QChar& c : text) {
        if (is_group_mark(c)) c = kGroupMark;
        else if (!is_ascii_digit(c) && c != QLatin1Char(',') && c != QLatin1Char('.'))
            return no_number(NumberFault::NotANumber);
    }
    const qsizetype marks = text.count(kGroupMark);
    const qsizetype commas = text.count(QLatin1Char(','));
    const qsizetype points = text.count(QLatin1Char('.'));
    // The integer digits before `at` (the point, or the text's end) with `separator` between
    // groups; false when the groups are not exact.
    auto take_integer = [&](qsizetype at, QChar separator) {
        const auto digits = grouped_digits(text.left(at), separator);
        if (digits) p.integer = *digits;
        return digits.has_value();
    };
    if (marks > 0) {
        // Beside a blank between groups, "," or "." can only be the decimal point.
        const qsizetype at = commas + points == 0
                                 ? text.size()
                                 : std::max(text.indexOf(QLatin1Char(',')), text.indexOf(QLatin1Char('.')));
        if (commas + points > 1 || text.indexOf(kGroupMark, at) >= 0 || !take_integer(at, kGroupMark))
            return no_number(NumberFault::NotANumber);
        p.point = at < text.size();
        p.fraction = text.mid(at + 1);
    } else if (commas > 0 && points > 0) {
        // The last separator is the point; the other one stands between groups before it.
        const qsizetype last = std::max(text.lastIndexOf(QLatin1Char(',')), text.lastIndexOf(QLatin1Char('.')));
        const QChar point = text[last];
        if (text.count(point) != 1 ||
            !take_integer(last, point == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',')))
            return no_number(NumberFault::NotANumber);
        p.point = true;
        p.fraction = text.mid(last + 1);
    } else if (commas + points == 1) {
        const QChar separator = commas > 0 ? QLatin1Char(',') : QLatin1Char('.');
        const qsizetype at = text.indexOf(separator);
        p.integer = text.left(at);
        p.point = true;
        p.fraction = text.mid(at + 1);
        p.as_groups = grouped_digits(text, separator);
    } else if (commas + points > 1) {
        if (!take_integer(text.size(), commas > 0 ? QLatin1Char(',') : QLatin1Char('.')))
            return no_number(NumberFault::NotANumber);
    } else {
        p.integer = text;
    }
    if (p.integer.isEmpty() && p.fraction.isEmpty()) return no_number(NumberFault::NotANumber);
    return p;
}

QString with_sign(const Parts& p, const QString& digits) { return p.sign + digits; }

// The text of the point reading in the programs' form, without trailing zeros ("1.5").
QString point_text(const Parts& p) {
    QString fraction = p.fraction;
    while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
    QString text = with_sign(p, p.integer.isEmpty() ? QStringLiteral("0") : p.integer);
    if (!fraction.isEmpty()) text += QLatin1Char('.') + fraction;
    return text;
}

// The reading of a decimal field's text with `decimals` decimals against its range.
TextReading read_decimal(const QString& number, int decimals, double minimum, double maximum) {
    const Parts p = take_apart(number);
    if (p.fault != NumberFault::None) return refused(p.fault);
    if (p.as_groups) {
        // A text no reading of which lies in the range ("-1,500" where nothing below 0 is
        // taken) is refused for its range, and a refusal never names a number to type that the
        // field refuses too.
        const auto within = [&](const QString& c_form) {
            bool ok = false;
            const double value = c_form.toDouble(&ok);
            return ok && value >= minimum && value <= maximum;
        };
        const QString as_groups = with_sign(p, *p.as_groups);
        const bool groups_within = within(as_groups);
        if (!groups_within && !within(point_text(p))) return refused(NumberFault::OutOfRange);
        // "1,500": 1500 in a whole-number field, so never 1.5 here.
        TextReading r =
            refused(p.fraction.size() <= decimals ? NumberFault::TwoReadings : NumberFault::TooManyDecimals);
        r.as_point = point_text(p);
        if (groups_within || r.fault == NumberFault::TwoReadings) r.as_groups = as_groups;
        return r;
    }
    if (p.fraction.size() > decimals) return refused(NumberFault::TooManyDecimals);
    QString c_form = with_sign(p, p.integer.isEmpty() ? QStringLiteral("0") : p.integer);
    if (!p.fraction.isEmpty()) c_form += QLatin1Char('.') + p.fraction;
    bool ok = false;
    const double value = c_form.toDouble(&ok);  // QString reads the C form, never the locale's
    if (!ok || value < minimum || value > maximum) return refused(NumberFault::OutOfRange);
    return {QValidator::Acceptable, c_form, NumberFault::None, {}, {}};
}

TextReading read_whole(const QString& number, int minimum, int maximum) {
    const Parts p = take_apart(number);
    if (p.fault != NumberFault::None) return refused(p.fault);
    if (p.point && !p.as_groups) return refused(NumberFault::TooManyDecimals);
    const QString c_form = with_sign(p, p.as_groups ? *p.as_groups : p.integer);
    bool ok = false;
    const qlonglong value = c_form.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) return refused(NumberFault::OutOfRange);
    return {QValidator::Acceptable, c_form, NumberFault::None, {}, {}};
}

// The reading of a field's whole text, its prefix, suffix and special value considered.
template <class Field, class Read>
TextReading read_field(const Field& field, const QString& text, Read read) {
    if (!field.specialValueText().isEmpty() && text == field.specialValueText())
        return {QValidator::Acceptable, QString::fromStdString(exact_text(field.minimum(), 0)), NumberFault::None, {},
                {}};
    return read(number_part(text, field.prefix(), field.suffix()));
}

}  // namespace

QLocale number_field_locale() {
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

namespace detail {

void mark_unreadable(QAbstractSpinBox* box, bool unreadable) {
    if (box->property(kUnreadableProperty).toBool() == unreadable) return;
    box->setProperty(kUnreadableProperty, unreadable);
    // The box draws its frame, its line edit the text's ground: both take the mark.
    for (QWidget* part : {static_cast<QWidget*>(box), static_cast<QWidget*>(box->findChild<QLineEdit*>())}) {
        if (!part) continue;
        if (unreadable) {
            QPalette marked = part->palette();
            marked.setColor(QPalette::Base, kMarkColor);
            part->setPalette(marked);
        } else {
            part->setPalette(QPalette());
        }
    }
}

void keep_unread_text(QLineEdit* edit, bool acceptable, const std::function<void()>& handle) {
    if (acceptable) {
        handle();
        return;
    }
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    handle();
    if (edit->text() != typed) {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
}

void refuse_field(QWidget* scope, QAbstractSpinBox* box, const QString& title, const QString& text) {
    show_warning_message(scope, title, text);
    box->setFocus();
    box->selectAll();
}

NumberRefusal refusal_of(const QAbstractSpinBox* box, const TextReading& reading, int decimals, const QString& lowest,
                         const QString& highest, bool no_room) {
    NumberRefusal r;
    r.fault = reading.state == QValidator::Acceptable ? NumberFault::None : reading.fault;
    if (no_room && (r.fault == NumberFault::OutOfRange || r.fault == NumberFault::Empty)) r.fault = NumberFault::NoRoom;
    r.caption = caption_of(box);
    const QString text = box->findChild<QLineEdit*>()->text();
    if (const auto* d = qobject_cast<const QDoubleSpinBox*>(box)) r.text = number_part(text, d->prefix(), d->suffix());
    else if (const auto* w = qobject_cast<const QSpinBox*>(box)) r.text = number_part(text, w->prefix(), w->suffix());
    else r.text = text.trimmed();
    r.decimals = decimals;
    r.minimum = lowest;
    r.maximum = highest;
    r.as_point = reading.as_point;
    r.as_groups = reading.as_groups;
    return r;
}

}  // namespace detail

// ---------------------------------------------------------------- decimal

DecimalField::DecimalField(QWidget* parent) : NumberFieldBase(parent) {}

TextReading DecimalField::read_text(const QString& text) const {
    return read_field(*this, text,
                      [this](const QString& n) { return read_decimal(n, decimals(), minimum(), maximum()); });
}

QValidator::State DecimalField::validate(QString& input, int& pos) const {
    (void)pos;
    return read_text(input).state;
}

double DecimalField::valueFromText(const QString& text) const {
    const TextReading r = read_text(text);
    if (r.state != QValidator::Acceptable || r.c_form.isEmpty()) return value();
    return r.c_form.toDouble();
}

NumberRefusal DecimalField::refusal() const {
    return detail::refusal_of(this, read_text(lineEdit()->text()), decimals(), minimum_text(), maximum_text(),
                              lowest_taken() > maximum());
}

void DecimalField::set_above_zero(bool above_zero) { above_zero_ = above_zero; }

double DecimalField::lowest_taken() const {
    const double step = std::pow(10.0, -decimals());
    if (!above_zero_ || minimum() >= step) return minimum();
    return QString::fromStdString(format_fixed(step, decimals())).toDouble();
}

QString DecimalField::textFromValue(double value) const {
    return QString::fromStdString(format_fixed(value, decimals()));
}

// Qt's own fixup would drop the locale's group separator, which may be the "." of our numbers;
// a text the field does not read stays as it is.
void DecimalField::fixup(QString& input) const { (void)input; }

QString DecimalField::minimum_text() const { return QString::fromStdString(limit_text(lowest_taken(), decimals())); }

QString DecimalField::maximum_text() const { return QString::fromStdString(limit_text(maximum(), decimals())); }

void DecimalField::show_number(double shown, bool kept) {
    const bool holds = shown >= minimum() && shown <= maximum() &&
                       QString::fromStdString(format_fixed(shown, decimals())).toDouble() == shown;
    if (!holds) return show_unheld(QString::fromStdString(exact_text(shown, decimals())), kept);
    setValue(shown);
    shown_held();
}

void DecimalField::show_value(double shown) { show_number(shown, false); }

void DecimalField::show_stored_value(double stored) { show_number(stored, true); }

void DecimalField::set_limits(double low, double high) {
    detail::keep_unread_text(lineEdit(), false, [&] { setRange(low, high); });
    // A text the new range takes is the value again (Qt kept the one it had clamped to).
    if (text_acceptable()) interpretText();
    detail::mark_unreadable(this, !text_acceptable());
}

// ---------------------------------------------------------------- whole numbers

WholeNumberField::WholeNumberField(QWidget* parent) : NumberFieldBase(parent) {}

TextReading WholeNumberField::read_text(const QString& text) const {
    return read_field(*this, text, [this](const QString& n) { return read_whole(n, minimum(), maximum()); });
}

QValidator::State WholeNumberField::validate(QString& input, int& pos) const {
    (void)pos;
    return read_text(input).state;
}

int WholeNumberField::valueFromText(const QString& text) const {
    const TextReading r = read_text(text);
    if (r.state != QValidator::Acceptable || r.c_form.isEmpty()) return value();
    return r.c_form.toInt();
}

NumberRefusal WholeNumberField::refusal() const {
    return detail::refusal_of(this, read_text(lineEdit()->text()), 0, minimum_text(), maximum_text(), false);
}

QString WholeNumberField::textFromValue(int value) const {
    return QString::fromStdString(format_fixed(static_cast<double>(value), 0));
}

void WholeNumberField::fixup(QString& input) const { (void)input; }

QString WholeNumberField::limit_text(int limit) const {
    return QString::fromStdString(digit_groups_ ? format_grouped(limit) : std::to_string(limit));
}

QString WholeNumberField::minimum_text() const { return limit_text(minimum()); }

QString WholeNumberField::maximum_text() const { return limit_text(maximum()); }

void WholeNumberField::show_number(long long shown, bool kept) {
    if (shown < minimum() || shown > maximum()) return show_unheld(QString::fromStdString(std::to_string(shown)), kept);
    setValue(static_cast<int>(shown));
    shown_held();
}

void WholeNumberField::show_value(long long shown) { show_number(shown, false); }

void WholeNumberField::show_stored_value(long long stored) { show_number(stored, true); }

// ---------------------------------------------------------------- asking the fields

NumberField* first_unreadable_number(QWidget* scope) {
    if (!scope) return nullptr;
    for (QAbstractSpinBox* box : scope->findChildren<QAbstractSpinBox*>()) {
        auto* field = dynamic_cast<NumberField*>(box);
        if (field && box->isVisibleTo(scope) && box->isEnabled() && !field->text_acceptable() &&
            !field->keeps_stored_value())
            return field;
    }
    return nullptr;
}

bool numbers_read(QWidget* scope, const QString& title, const std::function<QString(const NumberRefusal&)>& text) {
    NumberField* field = first_unreadable_number(scope);
    if (!field) return true;
    detail::refuse_field(scope, field->spin_box(), title, text(field->refusal()));
    return false;
}

QString caption_of(const QWidget* field) {
    const QWidget* holder = field ? field->parentWidget() : nullptr;
    if (!holder) return {};
    auto* target = const_cast<QWidget*>(field);
    const QLabel* label = nullptr;
    for (const QFormLayout* form : holder->findChildren<QFormLayout*>())
        if (!label) label = qobject_cast<const QLabel*>(form->labelForField(target));
    for (const QGridLayout* grid : holder->findChildren<QGridLayout*>()) {
        const int index = label ? -1 : grid->indexOf(target);
        if (index < 0) continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        if (column == 0) continue;
        if (const QLayoutItem* left = grid->itemAtPosition(row, column - 1))
            label = qobject_cast<const QLabel*>(left->widget());
    }
    for (const QLabel* buddy : holder->findChildren<QLabel*>())
        if (!label && buddy->buddy() == field) label = buddy;
    if (!label) return holder->focusProxy() == field ? caption_of(holder) : QString();
    QString caption = label->text();
    static const QRegularExpression mnemonic(QStringLiteral("&(?!&)"));
    caption.remove(mnemonic);
    caption = caption.trimmed();
    while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QChar(0xFF1A))) caption.chop(1);
    return caption.trimmed();
}

}  // namespace torva
