#pragma once
// Test support: whether a window laid out at a given size lets the user reach every control.
//
// A control is reachable when it lies wholly inside each widget around it up to the window,
// where a scroll area counts with the whole of its content (the user scrolls to it) as long as
// the scroll area can scroll the way the content overflows. Controls hidden by the window's
// own state (another tab in front, a collapsed part) are not looked at; show each state first.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

namespace torva::testing {

// Shows `window` at `size` and lets the layouts settle.
inline void show_at_size(QWidget* window, QSize size = QSize(1400, 900)) {
    window->resize(size);
    window->show();
    QApplication::processEvents();
    window->resize(size);
    QApplication::processEvents();
}

// How a control reads in a failure message: its class, name and text.
inline QString describe_control(const QWidget* w) {
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    else if (auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    else if (auto* e = qobject_cast<const QLineEdit*>(w)) text = e->placeholderText();
    return QString("%1 '%2' \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// Whether the user can bring `control` wholly into view inside `window`.
inline bool reachable_in(const QWidget* control, const QWidget* window) {
    QRect rect(QPoint(0, 0), control->size());
    const QWidget* child = control;
    for (const QWidget* parent = control->parentWidget(); child != window && parent; parent = parent->parentWidget()) {
        rect.translate(child->pos());
        auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (area && area->viewport() == parent) {
            // Inside the scrolled content: reachable when the content holds it and the area
            // can scroll over whatever part of the content the viewport does not show.
            const QRect content(QPoint(0, 0), child->size());
            if (!content.contains(rect.translated(-child->pos()))) return false;
            const bool wider = child->width() > parent->width();
            const bool taller = child->height() > parent->height();
            if (wider && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return false;
            if (taller && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return false;
            // From here on the control stands where the scroll area stands.
            rect = QRect(QPoint(0, 0), parent->size());
        } else if (!QRect(QPoint(0, 0), parent->size()).contains(rect)) {
            return false;
        }
        child = parent;
    }
    return child == window;
}

// Every visible control of `window` (buttons, fields, choosers) that the user cannot reach.
inline QStringList unreachable_controls(const QWidget* window) {
    QStringList out;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
                             qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
                             qobject_cast<const QTextEdit*>(w);
        if (!control || !w->isVisibleTo(window)) continue;
        // A tab bar's own scroll arrows and a spin box's inner line edit come with their owner.
        if (qobject_cast<const QTabBar*>(w->parentWidget()) || qobject_cast<const QAbstractSpinBox*>(w->parentWidget()) ||
            qobject_cast<const QComboBox*>(w->parentWidget()))
            continue;
        if (!reachable_in(w, window)) out << describe_control(w);
    }
    return out;
}

// What keeps `window`, shown at `size`, from fitting it: a window grown past the size, and
// every control the user cannot reach. Empty when it fits.
inline QStringList layout_faults(QWidget* window, QSize size = QSize(1400, 900)) {
    show_at_size(window, size);
    QStringList out;
    if (window->width() > size.width() || window->height() > size.height())
        out << QString("the window is %1 x %2, not %3 x %4")
                   .arg(window->width())
                   .arg(window->height())
                   .arg(size.width())
                   .arg(size.height());
    out << unreachable_controls(window);
    return out;
}

// The captions of the tabs the tab bar does not show whole without its scroll arrows.
inline QStringList hidden_tabs(const QTabWidget* tabs) {
    QStringList out;
    const QTabBar* bar = tabs->tabBar();
    const QRect shown(QPoint(0, 0), bar->size());
    for (int i = 0; i < bar->count(); ++i)
        if (!shown.contains(bar->tabRect(i))) out << bar->tabText(i);
    return out;
}

// A button's or tab's caption as Qt draws it: "&&" shows one "&", a single "&" marks the next
// letter as the shortcut and does not show.
inline QString shown_caption(const QString& caption) {
    QString out;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) out += QLatin1Char('&');
            ++i;
            if (i < caption.size() && caption[i] != QLatin1Char('&')) out += caption[i];
            continue;
        }
        out += caption[i];
    }
    return out;
}

// The tab captions of `tabs` as drawn.
inline QStringList shown_tab_captions(const QTabWidget* tabs) {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i) out << shown_caption(tabs->tabText(i));
    return out;
}

}  // namespace torva::testing
