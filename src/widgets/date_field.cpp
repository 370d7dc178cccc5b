#include "widgets/date_field.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

#include "widgets/number_field.h"

namespace torva {

namespace {

constexpr const char* kIsoForm = "yyyy-MM-dd";

// The locale's short form with its year whole: "dd.MM.yy" becomes "dd.MM.yyyy".
QString with_whole_year(const QString& format) {
    if (format.contains(QStringLiteral("yyyy"))) return format;
    static const QRegularExpression two_digit_year(QStringLiteral("(?<!y)yy(?!y)"));
    QString whole = format;
    return whole.replace(two_digit_year, QStringLiteral("yyyy"));
}

// `format` taking a day or month of one digit as well ("d" reads "5" and "05").
QString with_short_numbers(const QString& format) {
    static const QRegularExpression two_digit_day(QStringLiteral("(?<!d)dd(?!d)"));
    static const QRegularExpression two_digit_month(QStringLiteral("(?<!M)MM(?!M)"));
    QString lenient = format;
    lenient.replace(two_digit_day, QStringLiteral("d"));
    return lenient.replace(two_digit_month, QStringLiteral("M"));
}

// The forms a field reads, the one it shows first: that form, with days and months of one
// digit, without a closing separator ("15.1.2027" where "d.M.yyyy." shows), and "yyyy-MM-dd".
QStringList reading_forms(const QString& shown) {
    QStringList forms;
    auto add = [&forms](const QString& form) {
        if (!form.isEmpty() && !forms.contains(form)) forms << form;
    };
    for (const QString& form : {shown, with_short_numbers(shown)}) {
        add(form);
        QString open = form;
        while (!open.isEmpty() && !open.back().isLetter() && open.back() != QLatin1Char('\'')) open.chop(1);
        add(open);
    }
    add(QString::fromLatin1(kIsoForm));
    add(with_short_numbers(QString::fromLatin1(kIsoForm)));
    return forms;
}

// The widest text of each section of `format`, in order: 4 for a year, 2 for a day or a month
// as a number, 0 for a name (which moves on only at its separator).
std::vector<int> section_widths(const QString& format) {
    std::vector<int> widths;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted || !c.isLetter()) {
            ++i;
            continue;
        }
        qsizetype n = 1;
        while (i + n < format.size() && format[i + n] == c) ++n;
        int width = 0;
        if (c == QLatin1Char('y')) width = n >= 3 ? 4 : 2;
        else if ((c == QLatin1Char('d') || c == QLatin1Char('M')) && n <= 2) width = 2;
        widths.push_back(width);
        i += n;
    }
    return widths;
}

bool is_separator(QChar c) { return !c.isLetterOrNumber(); }

// Counts keys that edit the text while they run.
class Typing {
public:
    explicit Typing(int& depth) : depth_(depth) { ++depth_; }
    ~Typing() { --depth_; }
    Typing(const Typing&) = delete;
    Typing& operator=(const Typing&) = delete;

private:
    int& depth_;
};

}  // namespace

DateField::DateField(QWidget* parent) : DateField(QDate(2000, 1, 1), parent) {}

DateField::DateField(const QDate& date, QWidget* parent) : QDateEdit(date, parent) {
    setDisplayFormat(with_whole_year(displayFormat()));
    // Qt's own section handling follows every cursor move and puts the last date back over a
    // text it cannot read yet; it follows the cursor here only while the text is the field's
    // own form and no typed key is being handled.
    QObject::disconnect(lineEdit(), SIGNAL(cursorPositionChanged(int,int)), this,
                        SLOT(_q_editorCursorPositionChanged(int,int)));
    connect(lineEdit(), &QLineEdit::cursorPositionChanged, this, &DateField::follow_cursor);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        // A text that reads no date leaves the date as last entered, not at a date read on the
        // way to it ("2027-02-3" on the way to "2027-02-30").
        if (!text_acceptable() && this->date() != last_entered_)
            detail::keep_unread_text(lineEdit(), false, [this] { setDate(last_entered_); });
        remark();
    });
    connect(this, &QDateEdit::dateChanged, this, [this] {
        remark();
        if (typing_ == 0) enter_date();
    });
    last_entered_ = this->date();
}

QDate DateField::read(const QString& text) const {
    const QString typed = text.trimmed();
    if (typed.isEmpty()) return {};
    for (const QString& form : reading_forms(displayFormat())) {
        const QDate date = locale().toDate(typed, form);
        if (date.isValid()) return date;
    }
    return {};
}

QValidator::State DateField::validate(QString& input, int& pos) const {
    (void)pos;
    if (!specialValueText().isEmpty() && input == specialValueText()) return QValidator::Acceptable;
    const QDate date = read(input);
    // Never Invalid: every key stays as typed.
    return date.isValid() && date >= minimumDate() && date <= maximumDate() ? QValidator::Acceptable
                                                                             : QValidator::Intermediate;
}

// Qt's own fixup would put a date of its own reading in place of what was typed.
void DateField::fixup(QString& input) const { (void)input; }

QDateTime DateField::dateTimeFromText(const QString& text) const {
    if (!specialValueText().isEmpty() && text == specialValueText()) return minimumDateTime();
    const QDate date = read(text);
    if (!date.isValid()) return dateTime();
    return QDateTime(date, time(), timeSpec());
}

bool DateField::text_acceptable() const {
    QString text = lineEdit()->text();
    int pos = 0;
    return validate(text, pos) == QValidator::Acceptable;
}

DateRefusal DateField::refusal() const {
    DateRefusal r;
    const QString text = lineEdit()->text();
    r.caption = caption_of(this);
    r.text = text.trimmed();
    if (text_acceptable()) r.fault = DateFault::None;
    else if (r.text.isEmpty()) r.fault = DateFault::Empty;
    else if (read(text).isValid()) r.fault = DateFault::OutOfRange;
    else r.fault = DateFault::NotADate;
    // The open end of a validity is no date to type; today is.
    const bool open_end = !specialValueText().isEmpty() && date() == minimumDate();
    const QDate example = open_end ? QDate::currentDate() : date();
    const QLocale here = locale();
    r.example = here.toString(example, displayFormat());
    const QString iso = example.toString(QString::fromLatin1(kIsoForm));
    if (iso != r.example) r.iso = iso;
    r.minimum = here.toString(minimumDate(), displayFormat());
    r.maximum = here.toString(maximumDate(), displayFormat());
    return r;
}

bool DateField::shows_own_form() const {
    const QString text = lineEdit()->text();
    if (!specialValueText().isEmpty() && date() == minimumDate()) return text == specialValueText();
    return text == textFromDateTime(dateTime());
}

void DateField::follow_cursor(int from, int to) {
    if (typing_ > 0 || !shows_own_form()) return;
    QMetaObject::invokeMethod(this, "_q_editorCursorPositionChanged", Qt::DirectConnection, Q_ARG(int, from),
                              Q_ARG(int, to));
}

void DateField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        moved_on_ = false;
        // Qt leaves the event to the dialog, whose default button takes it.
        end_edit([&] { QDateEdit::keyPressEvent(event); }, true);
        return;
    }
    const QString text = event->text();
    const Qt::KeyboardModifiers held = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (!isReadOnly() && held == Qt::NoModifier && !text.isEmpty() && text.front().isPrint()) {
        Typing typing(typing_);
        type_text(text);
        event->accept();
        return;
    }
    moved_on_ = false;
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete || event->matches(QKeySequence::Paste) ||
        event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo) || event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfWord)) {
        // Edited as the text it is, without Qt's section handling.
        Typing typing(typing_);
        QAbstractSpinBox::keyPressEvent(event);
        return;
    }
    if (!text_acceptable()) {
        // Over a text it does not read Qt's sections stand nowhere: the arrows move in the text
        // and Tab leaves the field, the text kept.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            event->accept();
            QWidget::focusNextPrevChild(key == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
            return;
        }
        if (key == Qt::Key_Left || key == Qt::Key_Right) return QAbstractSpinBox::keyPressEvent(event);
    } else if (!shows_own_form()) {
        // A date typed in another form ("2027-01-15" where "15 Jan 2027" shows) shows in the
        // field's own, so that Qt's sections stand where the text shows them.
        Typing quiet(typing_);
        lineEdit()->setText(textFromDateTime(dateTime()));
    }
    // Steps and moves between sections start from the section the cursor stands in.
    const int at = lineEdit()->cursorPosition();
    follow_cursor(at, at);
    QDateEdit::keyPressEvent(event);
}

void DateField::type_text(const QString& text) {
    QLineEdit* edit = lineEdit();
    for (const QChar c : text) {
        if (is_separator(c) && moved_on_ && edit->hasSelectedText()) {
            // The separator of a section the field has just moved on from.
            const QString shown = edit->text();
            bool passed = false;
            for (int i = edit->selectionStart() - 1; i >= 0 && is_separator(shown[i]); --i)
                passed = passed || shown[i] == c;
            if (passed) continue;
        }
        moved_on_ = false;
        if (is_separator(c) && !edit->hasSelectedText()) {
            const QString shown = edit->text();
            const int at = edit->cursorPosition();
            if (at < shown.size() && shown[at] == c) {
                select_section_from(at);
                continue;
            }
        }
        edit->insert(QString(c));
        if (c.isDigit()) move_on_when_full();
    }
}

void DateField::move_on_when_full() {
    QLineEdit* edit = lineEdit();
    const QString shown = edit->text();
    const int at = edit->cursorPosition();
    if (edit->hasSelectedText() || at == 0 || at >= shown.size() || !is_separator(shown[at]) || !shows_own_form())
        return;
    int start = at;
    while (start > 0 && !is_separator(shown[start - 1])) --start;
    std::size_t index = 0;
    for (int i = 0; i < start; ++i)
        if (!is_separator(shown[i]) && (i == 0 || is_separator(shown[i - 1]))) ++index;
    const std::vector<int> widths = section_widths(displayFormat());
    if (index < widths.size() && widths[index] > 0 && at - start >= widths[index]) select_section_from(at);
}

void DateField::select_section_from(int from) {
    QLineEdit* edit = lineEdit();
    const QString shown = edit->text();
    int start = from;
    while (start < shown.size() && is_separator(shown[start])) ++start;
    int end = start;
    while (end < shown.size() && !is_separator(shown[end])) ++end;
    if (end > start) edit->setSelection(start, end - start);
    // No section follows ("22.12.2026." full): the cursor stays before the closing separator,
    // so that the separator typed next moves over it instead of standing twice.
    else edit->setCursorPosition(from);
    moved_on_ = end > start;
}

void DateField::stepBy(int steps) {
    // From a text it does not read the field cannot step; it keeps the text.
    if (text_acceptable()) QDateEdit::stepBy(steps);
}

void DateField::end_edit(const std::function<void()>& base, bool entered) {
    const bool readable = text_acceptable();
    {
        // Qt puts its date back over a text it does not read: that is no entry.
        Typing quiet(typing_);
        detail::keep_unread_text(lineEdit(), readable, base);
    }
    moved_on_ = false;
    remark();
    if (readable && entered) enter_date();
}

void DateField::enter_date() {
    if (date() == last_entered_) return;
    last_entered_ = date();
    emit date_entered(last_entered_);
}

void DateField::remark() { detail::mark_unreadable(this, !text_acceptable()); }

void DateField::focusOutEvent(QFocusEvent* event) {
    // The calendar pop-up taking the focus ends no entry.
    end_edit([&] { QDateEdit::focusOutEvent(event); }, event->reason() != Qt::PopupFocusReason);
}

void DateField::hideEvent(QHideEvent* event) {
    detail::keep_unread_text(lineEdit(), text_acceptable(), [&] { QDateEdit::hideEvent(event); });
}

void DateField::showEvent(QShowEvent* event) {
    detail::keep_unread_text(lineEdit(), text_acceptable(), [&] { QDateEdit::showEvent(event); });
}

void DateField::paintEvent(QPaintEvent* event) {
    // The program may set a date over a text that was marked, without a change of the date.
    remark();
    QDateEdit::paintEvent(event);
}

// ---------------------------------------------------------------- asking the fields

DateField* first_unreadable_date(QWidget* scope) {
    if (!scope) return nullptr;
    for (DateField* field : scope->findChildren<DateField*>())
        if (field->isVisibleTo(scope) && field->isEnabled() && !field->text_acceptable()) return field;
    return nullptr;
}

bool dates_read(QWidget* scope, const QString& title, const std::function<QString(const DateRefusal&)>& text) {
    DateField* field = first_unreadable_date(scope);
    if (!field) return true;
    detail::refuse_field(scope, field, title, text(field->refusal()));
    return false;
}

}  // namespace torva
