#include "widgets/number_field.h"

#include <QRegularExpression>

#include <optional>

#include "common/number_format.h"

namespace torva {

namespace {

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

// The state of a typed number against the field's range: above the maximum nothing typed
// after it can help; below the minimum more digits may still reach it.
QValidator::State in_range(double value, double minimum, double maximum) {
    if (value > maximum && value >= 0.0) return QValidator::Invalid;
    if (value < minimum || value > maximum) return QValidator::Intermediate;
    return QValidator::Acceptable;
}

// The number typed into a field's text, with a "," read as the decimal point (and turned into
// "." in the text, so that the field shows what it reads); none when the text is the field's
// special value.
template <class Field>
std::optional<QString> typed_number(const Field& field, QString& input) {
    if (!field.specialValueText().isEmpty() && input == field.specialValueText()) return std::nullopt;
    const NumberSpan span = number_span(input, field.prefix(), field.suffix());
    for (int i = span.start; i < span.start + span.length; ++i)
        if (input[i] == QLatin1Char(',')) input[i] = QLatin1Char('.');
    return input.mid(span.start, span.length).trimmed();
}

}  // namespace

QLocale number_field_locale() {
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// ---------------------------------------------------------------- decimal

DecimalField::DecimalField(QWidget* parent) : QDoubleSpinBox(parent) { setLocale(number_field_locale()); }

QValidator::State DecimalField::validate(QString& input, int& pos) const {
    (void)pos;
    const std::optional<QString> typed = typed_number(*this, input);
    if (!typed) return QValidator::Acceptable;
    const QString& number = *typed;
    if (number.isEmpty()) return QValidator::Intermediate;

    static const QRegularExpression form(QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"));
    const QRegularExpressionMatch m = form.match(number);
    if (!m.hasMatch()) return QValidator::Invalid;
    if (m.captured(1) == QLatin1String("-") && minimum() >= 0.0) return QValidator::Invalid;
    if (m.captured(3).size() > decimals()) return QValidator::Invalid;
    if (m.captured(2).isEmpty() && m.captured(3).isEmpty()) return QValidator::Intermediate;
    bool ok = false;
    const double value = number.toDouble(&ok);  // QString reads the C form, never the locale's
    if (!ok) return QValidator::Invalid;
    return in_range(value, minimum(), maximum());
}

double DecimalField::valueFromText(const QString& text) const {
    QString number = number_part(text, prefix(), suffix());
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    return number.toDouble();
}

QString DecimalField::textFromValue(double value) const {
    return QString::fromStdString(format_fixed(value, decimals()));
}

// Qt's own fixup would drop the locale's group separator, which may be the "." of our numbers.
void DecimalField::fixup(QString& input) const { (void)input; }

// ---------------------------------------------------------------- whole numbers

WholeNumberField::WholeNumberField(QWidget* parent) : QSpinBox(parent) { setLocale(number_field_locale()); }

QValidator::State WholeNumberField::validate(QString& input, int& pos) const {
    (void)pos;
    const std::optional<QString> typed = typed_number(*this, input);
    if (!typed) return QValidator::Acceptable;
    const QString& number = *typed;
    if (number.isEmpty()) return QValidator::Intermediate;
    static const QRegularExpression form(QStringLiteral("^([+-]?)([0-9]*)(\\.0*)?$"));
    const QRegularExpressionMatch m = form.match(number);
    // A decimal point stays in sight, but no digit but 0 may follow it: "1,5" never becomes 15.
    if (!m.hasMatch()) return QValidator::Invalid;
    if (m.captured(1) == QLatin1String("-") && minimum() >= 0) return QValidator::Invalid;
    if (m.captured(2).isEmpty()) return QValidator::Intermediate;
    bool ok = false;
    const qlonglong value = m.captured(1).append(m.captured(2)).toLongLong(&ok);
    if (!ok) return QValidator::Invalid;
    const QValidator::State state = in_range(static_cast<double>(value), minimum(), maximum());
    return state == QValidator::Acceptable && m.hasCaptured(3) ? QValidator::Intermediate : state;
}

int WholeNumberField::valueFromText(const QString& text) const {
    QString number = number_part(text, prefix(), suffix());
    const int point = static_cast<int>(number.indexOf(QRegularExpression(QStringLiteral("[.,]"))));
    if (point >= 0) number.truncate(point);
    return number.toInt();
}

QString WholeNumberField::textFromValue(int value) const {
    return QString::fromStdString(format_fixed(static_cast<double>(value), 0));
}

// A whole number left with a point ("12." or "12.00") is that number when editing ends.
void WholeNumberField::fixup(QString& input) const {
    const NumberSpan span = number_span(input, prefix(), suffix());
    const QString number = input.mid(span.start, span.length);
    static const QRegularExpression trailing(QStringLiteral("[.,]0*\\s*$"));
    QString whole = number;
    whole.remove(trailing);
    input.replace(span.start, span.length, whole);
}

}  // namespace torva
