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
#include <functional>
#include <optional>
#include <string>

#include "common/number_format.h"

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

// What a field's number text reads as.
struct Reading {
    QValidator::State state = QValidator::Intermediate;
    QString c_form;  // Acceptable: the number in the C form ("-1234.5"), for QString to read
};

Reading unreadable() { return {QValidator::Intermediate, {}}; }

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

// Reads the number part of a field's text (see the header for the rules). `decimals` is the
// most digits after the point; a whole-number field has none and takes separators only
// between groups. Invalid only for characters that can be no part of a number.
Reading read_number(const QString& typed, bool whole, int decimals, bool negative_allowed) {
    QString text = typed;
    QString sign;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        if (text.front() == QLatin1Char('-')) {
            if (!negative_allowed) return {QValidator::Invalid, {}};
            sign = QStringLiteral("-");
        }
        text.remove(0, 1);
    }
    for (QChar c : text)
        if (!is_ascii_digit(c) && c != QLatin1Char(',') && c != QLatin1Char('.')) return {QValidator::Invalid, {}};
    if (text.isEmpty()) return unreadable();

    const qsizetype commas = text.count(QLatin1Char(','));
    const qsizetype points = text.count(QLatin1Char('.'));
    QString integer;
    QString fraction;
    if (commas == 0 && points == 0) {
        integer = text;
    } else if (whole) {
        if (commas > 0 && points > 0) return unreadable();
        const auto digits = grouped_digits(text, commas > 0 ? QLatin1Char(',') : QLatin1Char('.'));
        if (!digits) return unreadable();
        integer = *digits;
    } else if (commas > 0 && points > 0) {
        // The last separator is the point; the other one stands between groups before it.
        const qsizetype last = std::max(text.lastIndexOf(QLatin1Char(',')), text.lastIndexOf(QLatin1Char('.')));
        const QChar point = text[last];
        if (text.count(point) != 1) return unreadable();
        const auto digits = grouped_digits(text.left(last), point == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(','));
        if (!digits) return unreadable();
        integer = *digits;
        fraction = text.mid(last + 1);
    } else if (commas + points == 1) {
        const qsizetype point = text.indexOf(commas > 0 ? QLatin1Char(',') : QLatin1Char('.'));
        integer = text.left(point);
        fraction = text.mid(point + 1);
    } else {
        const auto digits = grouped_digits(text, commas > 0 ? QLatin1Char(',') : QLatin1Char('.'));
        if (!digits) return unreadable();
        integer = *digits;
    }
    if (integer.isEmpty() && fraction.isEmpty()) return unreadable();
    if (fraction.size() > decimals) return unreadable();
    QString c_form = sign + (integer.isEmpty() ? QStringLiteral("0") : integer);
    if (!fraction.isEmpty()) c_form += QLatin1Char('.') + fraction;
    return {QValidator::Acceptable, c_form};
}

// The reading of a decimal field's text against its range.
Reading read_decimal(const QString& number, int decimals, double minimum, double maximum) {
    Reading r = read_number(number, false, decimals, minimum < 0.0);
    if (r.state != QValidator::Acceptable) return r;
    bool ok = false;
    const double value = r.c_form.toDouble(&ok);  // QString reads the C form, never the locale's
    if (!ok || value < minimum || value > maximum) return unreadable();
    return r;
}

Reading read_whole(const QString& number, int minimum, int maximum) {
    Reading r = read_number(number, true, 0, minimum < 0);
    if (r.state != QValidator::Acceptable) return r;
    bool ok = false;
    const qlonglong value = r.c_form.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) return unreadable();
    return r;
}

// The reading of a field's whole text, its prefix, suffix and special value considered.
template <class Field, class Read>
Reading read_field(const Field& field, const QString& text, Read read) {
    if (!field.specialValueText().isEmpty() && text == field.specialValueText())
        return {QValidator::Acceptable, QString::fromStdString(exact_text(field.minimum(), 0))};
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

}  // namespace detail

// ---------------------------------------------------------------- decimal

DecimalField::DecimalField(QWidget* parent) : NumberFieldBase(parent) {}

QValidator::State DecimalField::validate(QString& input, int& pos) const {
    (void)pos;
    return read_field(*this, input, [this](const QString& n) {
               return read_decimal(n, decimals(), minimum(), maximum());
           }).state;
}

double DecimalField::valueFromText(const QString& text) const {
    const Reading r =
        read_field(*this, text, [this](const QString& n) { return read_decimal(n, decimals(), minimum(), maximum()); });
    if (r.state != QValidator::Acceptable || r.c_form.isEmpty()) return value();
    return r.c_form.toDouble();
}

QString DecimalField::textFromValue(double value) const {
    return QString::fromStdString(format_fixed(value, decimals()));
}

// Qt's own fixup would drop the locale's group separator, which may be the "." of our numbers;
// a text the field does not read stays as it is.
void DecimalField::fixup(QString& input) const { (void)input; }

QString DecimalField::minimum_text() const { return QString::fromStdString(limit_text(minimum(), decimals())); }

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

QValidator::State WholeNumberField::validate(QString& input, int& pos) const {
    (void)pos;
    return read_field(*this, input, [this](const QString& n) { return read_whole(n, minimum(), maximum()); }).state;
}

int WholeNumberField::valueFromText(const QString& text) const {
    const Reading r = read_field(*this, text, [this](const QString& n) { return read_whole(n, minimum(), maximum()); });
    if (r.state != QValidator::Acceptable || r.c_form.isEmpty()) return value();
    return r.c_form.toInt();
}

QString WholeNumberField::textFromValue(int value) const {
    return QString::fromStdString(format_fixed(static_cast<double>(value), 0));
}

void WholeNumberField::fixup(QString& input) const { (void)input; }

QString WholeNumberField::minimum_text() const { return QString::fromStdString(format_grouped(minimum())); }

QString WholeNumberField::maximum_text() const { return QString::fromStdString(format_grouped(maximum())); }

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
    if (!label) return {};
    QString caption = label->text();
    static const QRegularExpression mnemonic(QStringLiteral("&(?!&)"));
    caption.remove(mnemonic);
    caption = caption.trimmed();
    while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QChar(0xFF1A))) caption.chop(1);
    return caption.trimmed();
}

}  // namespace torva
