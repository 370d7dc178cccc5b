#pragma once
// The number fields of both programs. They read and show numbers in the programs' own form,
// whatever locale the system or QLocale::setDefault sets: "." is the decimal point and no
// thousands separator is shown or read.
//
// A "," typed into a decimal field is taken as the decimal point and turns into "." as it is
// typed: planners used to a decimal comma type "12,5" and mean twelve and a half, and a field
// never shows groups, so a comma there can mean nothing else. The field shows the point at
// once, so what is stored is what the field shows. A second separator is refused as it is
// typed. A whole-number field shows a typed "," or "." as the point too, but refuses any digit
// after it other than 0, so "1,5" can never turn into 15; a point left over is dropped when
// editing ends.
#include <QDoubleSpinBox>
#include <QLocale>
#include <QSpinBox>

namespace torva {

// The locale of the programs' number fields: C digits, no groups shown, none accepted.
QLocale number_field_locale();

class DecimalField : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit DecimalField(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
    void fixup(QString& input) const override;
};

class WholeNumberField : public QSpinBox {
    Q_OBJECT
public:
    explicit WholeNumberField(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;
    void fixup(QString& input) const override;
};

}  // namespace torva
