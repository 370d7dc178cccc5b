#pragma once
// Fields the program's dialogs share beyond the plain Qt ones: the date field, an end date whose
// open end is a choice of its own, a label and item choosers that stay narrow for long item
// names, the refusal of a typed name that several items share, and the one refusal of a number
// or date field that does not read its text.
#include <QDate>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "widgets/date_field.h"
#include "widgets/number_field.h"

class QCheckBox;
class QComboBox;

namespace torva::plant {

struct ItemLookup;

// A date field "yyyy-MM-dd" with a calendar pop-up.
DateField* make_date_field(QWidget* parent);

// An end date that may be open ("Bez ograničenja"). The date edit stands at its lowest date
// for an open end and then shows that text; the check box beside it, under the same text,
// reaches the open end in one click and leads back to the date it left.
class EndDateField : public QWidget {
    Q_OBJECT
public:
    explicit EndDateField(QWidget* parent = nullptr);

    DateField* date_edit() const { return date_; }
    QCheckBox* open_end_box() const { return open_; }
    bool is_open() const;

private:
    void show_open(bool open);

    DateField* date_ = nullptr;
    QCheckBox* open_ = nullptr;
    QDate last_date_;  // the date the open end left, for the way back
};

// A one-line label for texts of any length (an item's code and name): it asks for no more
// room than a usual name needs and draws what does not fit elided, the whole text in its
// tooltip. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    ElidedLabel(const QString& text, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the label's width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

// Keeps a chooser `length` characters wide (by default as wide as a usual entry), whatever its
// longest entry: a long name is elided in the field and, where the open list is narrower than
// it, in the list too. So a long name never widens its dialog or tab.
inline constexpr int USUAL_ENTRY_LENGTH = 40;
void keep_chooser_narrow(QComboBox* combo, int length = USUAL_ENTRY_LENGTH);

// The refusal of a typed name shared by several items, naming their codes.
QString ambiguous_item_text(const ItemLookup& lookup);

// What every save asks before it reads its number fields: while a number field of `scope` holds
// a text it does not read whole within its range, a warning "Greška" names the field's caption
// and the cause (number_refusal_text), the field takes the focus with its text selected, and the
// answer is false.
bool numbers_readable(QWidget* scope);
// The refusal of a number field's text in the window's language: a text that is no number, too
// many decimals (no whole number, or "1,234" with the hint for 1234 in a field of two), the two
// numbers "1,500" can be in a field that holds both, or the range ("Cena: unesi broj od 0.01 do
// 999,999.99."; while the range holds nothing the dialog takes, its highest value).
QString number_refusal_text(const NumberRefusal& refusal);

// What every save with a date field asks before it reads its dates: while a date field of
// `scope` holds a text it does not read, a warning "Greška" names the field's caption and the
// cause (date_refusal_text), the field takes the focus with its text selected, and the answer
// is false.
bool dates_readable(QWidget* scope);
// The refusal of a date field's text in the window's language: no date (with the form to type
// it in), nothing typed, or a date beyond the field's range.
QString date_refusal_text(const DateRefusal& refusal);

}  // namespace torva::plant
