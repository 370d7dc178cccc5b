/*
 * Implements the fields the dialogs share and the texts that refuse a number or a date.
 * EndDateField stores no flag for an open end: it treats its date edit standing at the minimum
 * date as open, and keeps its check box in step through show_open, which blocks the box's signals.
 * ElidedLabel does its own painting of an elided copy of its text and answers tooltip events
 * itself. The refusal functions turn a NumberRefusal or DateRefusal into a translated message.
 * numbers_readable and dates_readable pass these functions, with the "Greška" title, to
 * numbers_read and dates_read.
 */
#include "plant/ui/dialogs/form_fields.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

#include "plant/services/item_lookup.h"
#include "widgets/number_field.h"
#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

namespace {

constexpr const char* kDateFormat = "yyyy-MM-dd";
// Characters a usual item entry ("[M] M00001 - " and a name) needs.
constexpr int kUsualEntryLength = USUAL_ENTRY_LENGTH;

}  // namespace

// ---------------------------------------------------------------- dates

DateField* make_date_field(QWidget* parent) {
    auto* edit = new DateField(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(kDateFormat);
    return edit;
}

EndDateField::EndDateField(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    date_ = make_date_field(this);
    // A date edit shows its special value text while it stands at its minimum date, so the open
    // end reads the same in the field and on the box.
    date_->setSpecialValueText(tq("valid_to_unlimited", "Bez ograničenja"));
    open_ = new QCheckBox(tq("valid_to_unlimited", "Bez ograničenja"), this);
    row->addWidget(date_, 1);
    row->addWidget(open_);
    setFocusProxy(date_);
    // The date to go back to if the box is unchecked before any real date was left: ten years from
    // today.
    last_date_ = QDate::currentDate().addYears(10);
    connect(open_, &QCheckBox::toggled, this, [this](bool open) {
        if (open) {
            // Only a real date is remembered. If the edit already stands at its minimum,
            // last_date_ keeps the earlier date rather than the minimum.
            if (!is_open()) last_date_ = date_->date();
            // Setting the minimum also fires dateChanged, whose handler calls show_open(true) on
            // its own.
            date_->setDate(date_->minimumDate());
        } else if (is_open()) {
            // Nothing is restored when the date already left the minimum by other means; the
            // current date stays.
            date_->setDate(last_date_);
        }
        // show_open blocks the box's signals, so setting its check state here does not call this
        // lambda again.
        show_open(open);
    });
    // Scrolled down to the lowest date the field is open too.
    connect(date_, &QDateEdit::dateChanged, this, [this] { show_open(is_open()); });
}

// Whatever puts the date at its minimum, code or keyboard, makes the end open, because openness is
// read from the date each time.
bool EndDateField::is_open() const { return date_->date() == date_->minimumDate(); }

void EndDateField::show_open(bool open) {
    // Without the blocker, setChecked would emit toggled and run the toggle handler again from
    // inside dateChanged.
    QSignalBlocker quiet(open_);
    open_->setChecked(open);
    // While open the date edit is disabled, so the only way back to a date is to uncheck the box.
    date_->setEnabled(!open);
}

// ---------------------------------------------------------------- label

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Plain text keeps the measured and elided string the same characters that are drawn, with no
    // markup read in.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : ElidedLabel(parent) { setText(text); }

QSize ElidedLabel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    // The width is capped at kUsualEntryLength average characters. With 40 characters at an
    // average of 7 px this is 280 px, and a shorter text keeps QLabel's own narrower hint.
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * kUsualEntryLength));
    return size;
}

QSize ElidedLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    // The layout may squeeze the label down to ten average characters; below the hint the text is
    // elided further.
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * 10));
    return size;
}

QString ElidedLabel::shown_text() const {
    // Measured against the contents rect, so the frame and margins are left out. The result equals
    // text() when the whole text fits.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Draws the elided text in place of QLabel's own painting, keeping the alignment, palette,
    // enabled state and foreground role.
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
    // Only when no tooltip was set explicitly; a label with its own tooltip goes through QLabel as
    // usual.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The whole text pops up only when something was cut. Otherwise any tooltip still showing
        // is hidden.
        if (shown_text() != text()) QToolTip::showText(help->globalPos(), text(), this);
        else QToolTip::hideText();
        // The event counts as handled, so the base class does not process this tooltip event
        // again.
        return true;
    }
    return QLabel::event(event);
}

// ---------------------------------------------------------------- choosers

void keep_chooser_narrow(QComboBox* combo, int length) {
    // The width then comes from the minimum contents length below, not from the longest entry.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(length);
    // Elides the entries of the open list too, where it is narrower than a name.
    combo->view()->setTextElideMode(Qt::ElideRight);
}

QString ambiguous_item_text(const ItemLookup& lookup) {
    // The codes come from joined_codes and are named beside the shared name.
    return tq("item_name_ambiguous_error",
              "Više artikala nosi naziv '{name}': {codes}.\n\nIzaberi artikal sa liste ili upiši njegovu šifru.",
              {{"name", lookup.name}, {"codes", joined_codes(lookup)}});
}

// ---------------------------------------------------------------- number fields

QString number_refusal_text(const NumberRefusal& r) {
    // One parameter set serves every message; each text uses only its own placeholders. decimals
    // goes in as the number itself.
    const TParams params = {{"field", ss(r.caption)},  {"text", ss(r.text)},      {"min", ss(r.minimum)},
                            {"max", ss(r.maximum)},    {"decimals", r.decimals},  {"point", ss(r.as_point)},
                            {"plain", ss(r.as_groups)}};
    switch (r.fault) {
        case NumberFault::NotANumber:
            return tq("number_field_not_a_number_error",
                      "{field}: '{text}' nije broj. Upiši ga kao 1234.5, 1234,5 ili 1,234.5.", params);
        case NumberFault::TooManyDecimals:
            // A field with no decimals refuses any fraction as not whole; for example, '2.5' in a
            // field that counts pieces.
            if (r.decimals == 0) return tq("number_field_whole_error", "{field}: '{text}' nije ceo broj.", params);
            // as_groups is filled when the text also reads as thousands groups; then the message
            // offers that plain number to type.
            if (!r.as_groups.isEmpty())
                return tq("number_field_thousands_error",
                          "{field}: '{text}' ima više decimala nego što polje prima (najviše {decimals}). Ako je to "
                          "{plain}, upiši {plain}.",
                          params);
            return tq("number_field_decimals_error",
                      "{field}: '{text}' ima više decimala nego što polje prima (najviše {decimals}).", params);
        // A text such as "1,500" in a field that holds both readings names both numbers and asks
        // for one.
        case NumberFault::TwoReadings:
            return tq("number_field_two_readings_error",
                      "{field}: '{text}' može biti {point} ili {plain}. Upiši {point} ili {plain}.", params);
        case NumberFault::NoRoom:
            return tq("number_field_no_room_error", "{field}: sada se ne može uneti nijedan broj (najviše {max}).",
                      params);
        // None, Empty and OutOfRange leave the switch for the range message below, so an empty
        // field is asked for a number in the range.
        case NumberFault::None:
        case NumberFault::Empty:
        case NumberFault::OutOfRange: break;
    }
    return tq("number_field_range_error", "{field}: unesi broj od {min} do {max}.", params);
}

// The same title and formatter serve every dialog's number fields.
bool numbers_readable(QWidget* scope) { return numbers_read(scope, tq("error", "Greška"), number_refusal_text); }

// ---------------------------------------------------------------- date fields

QString date_refusal_text(const DateRefusal& r) {
    const TParams params = {{"field", ss(r.caption)}, {"text", ss(r.text)}, {"example", ss(r.example)},
                            {"iso", ss(r.iso)},       {"min", ss(r.minimum)}, {"max", ss(r.maximum)}};
    switch (r.fault) {
        case DateFault::Empty:
            return tq("date_field_empty_error", "{field}: upiši datum, na primer {example}.", params);
        case DateFault::OutOfRange:
            return tq("date_field_range_error", "{field}: unesi datum od {min} do {max}.", params);
        // NotADate leaves the switch together with None for the format messages below.
        case DateFault::None:
        case DateFault::NotADate: break;
    }
    // iso is filled only when an ISO form is offered beside the example; then both forms are
    // suggested.
    if (!r.iso.isEmpty())
        return tq("date_field_not_a_date_or_iso_error", "{field}: '{text}' nije datum. Upiši ga kao {example} ili {iso}.",
                  params);
    return tq("date_field_not_a_date_error", "{field}: '{text}' nije datum. Upiši ga kao {example}.", params);
}

// Mirrors numbers_readable for date fields, with date_refusal_text as the formatter.
bool dates_readable(QWidget* scope) { return dates_read(scope, tq("error", "Greška"), date_refusal_text); }

}  // namespace torva::plant
