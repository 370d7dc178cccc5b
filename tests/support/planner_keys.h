#pragma once
// Test support: a dialog worked from the keyboard as a planner works it. Keys go to the widget
// that has the focus, one by one, as the keyboard sends them (an Enter a field leaves unused
// reaches its dialog); a section of a date is selected with a double click on it; the system's
// locale is set as QLocale::setDefault sets it at start-up.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QString>
#include <QTest>
#include <QWidget>

#include <string>

#include "common/i18n.h"

namespace torva::testing {

// Sets QLocale's default for its lifetime, as the system's locale would at start-up.
class DefaultLocale {
public:
    explicit DefaultLocale(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale previous_;
};

// What a dialog is worked under: the window's language and the system's locale.
struct WorkSetting {
    const char* language;
    const char* locale;
};
// Serbian on the programs' own number form, and English on a locale with a decimal comma.
inline constexpr WorkSetting WORK_SETTINGS[] = {{"sr", "C"}, {"en", "de_DE"}};

// Runs `body` under each of WORK_SETTINGS, and puts the default language back after them.
template <class Body>
void under_each_setting(Body body) {
    for (const WorkSetting& s : WORK_SETTINGS) {
        SCOPED_TRACE(std::string(s.language) + " " + s.locale);
        DefaultLocale as(s.locale);
        set_language(s.language);
        body(s);
    }
    set_language(DEFAULT_LANGUAGE);
}

// Shows the window in front, as the planner has it, so that the focus and keys reach it.
inline void show_active(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// The widget the keyboard types into.
inline QWidget* focused() {
    QWidget* widget = QApplication::focusWidget();
    EXPECT_NE(widget, nullptr) << "nothing has the focus";
    return widget;
}

// Gives `widget` the focus as a click on it does.
inline void click_into(QWidget* widget) {
    widget->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(widget->hasFocus());
}

inline void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (QWidget* widget = focused()) QTest::keyClick(widget, static_cast<Qt::Key>(key), modifiers);
}

// Types `keys` one by one into whatever has the focus; `after_each` sees the state after every
// key.
template <class Check>
void type(const QString& keys, Check after_each) {
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (QWidget* widget = focused()) QTest::keyClicks(widget, keys.mid(i, 1));
        after_each(keys.left(i + 1));
    }
}
inline void type(const QString& keys) {
    type(keys, [](const QString&) {});
}

// Ctrl+A, then `keys`.
inline void type_over(const QString& keys) {
    press(Qt::Key_A, Qt::ControlModifier);
    type(keys);
}

inline QLineEdit* text_of(QAbstractSpinBox* field) { return field->findChild<QLineEdit*>(); }

// Double-clicks the `index`-th section (run of letters or digits) of the field's text, which
// selects it; answers the section's text.
inline QString select_section(QAbstractSpinBox* field, int index) {
    QLineEdit* edit = text_of(field);
    const QString text = edit->text();
    int start = -1, end = static_cast<int>(text.size()), seen = -1;
    for (int i = 0; i < text.size(); ++i) {
        const bool in = text[i].isLetterOrNumber();
        if (in && (i == 0 || !text[i - 1].isLetterOrNumber()) && ++seen == index) start = i;
        if (start >= 0 && i > start && !in) {
            end = i;
            break;
        }
    }
    EXPECT_GE(start, 0) << "no section " << index << " in " << text.toStdString();
    if (start < 0) return {};
    const QFontMetrics metrics(edit->font());
    const QString section = text.mid(start, end - start);
    const int x = edit->contentsRect().left() + edit->textMargins().left() + 2 +
                  metrics.horizontalAdvance(text.left(start)) + metrics.horizontalAdvance(section) / 2;
    QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(x, edit->height() / 2));
    EXPECT_EQ(edit->selectedText(), section);
    return section;
}

}  // namespace torva::testing
