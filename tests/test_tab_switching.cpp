// Ctrl+Tab and Ctrl+Shift+Tab switch the main window's tabs from wherever the focus stands: from
// every control of every tab (choosers, fields, tables, buttons) the next and the previous tab
// come to the front, around the ends, and in every language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QTest>

#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/main_window.h"
#include "reachable_controls.h"
#include "scripted_dialogs.h"
#include "seed.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {

class TabSwitching : public ::testing::Test {
protected:
    void TearDown() override { set_language(DEFAULT_LANGUAGE); }
};

// The controls of the tab in front that take the focus from the keyboard, as the user reaches
// them with Tab.
std::vector<QWidget*> focusable_controls(QWidget* page) {
    std::vector<QWidget*> out{page};
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            out.push_back(w);
    return out;
}

QString name_of(const QWidget* w) { return tt::describe_control(w); }

}  // namespace

TEST_F(TabSwitching, CtrlTabAndCtrlShiftTabFromEveryControlOfEveryTab) {
    tt::PlantSeed seed(get_database());
    const std::string steel = seed.material("M00001", "Steel");
    seed.stock(steel, 10.0);
    seed.product("FG00001", "Chair");
    tt::ScriptedDialogs dialogs;  // no box may open on the way

    for (const auto& [code, name] : supported_languages()) {
        SCOPED_TRACE(code);
        set_language(code);
        MainWindow w;
        tt::show_at_size(&w);
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTabWidget* tabs = w.tab_widget;
        const int n = tabs->count();
        int controls = 0;
        for (int i = 0; i < n; ++i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            for (QWidget* control : focusable_controls(tabs->widget(i))) {
                SCOPED_TRACE(tabs->tabText(i).toStdString() + ": " + name_of(control).toStdString());
                struct Key {
                    Qt::Key key;
                    Qt::KeyboardModifiers modifiers;
                    int to;
                };
                // Shift+Tab arrives as Backtab, on some systems as Tab with Shift held.
                for (const Key& k : {Key{Qt::Key_Tab, Qt::ControlModifier, (i + 1) % n},
                                     Key{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, (i + n - 1) % n},
                                     Key{Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, (i + n - 1) % n}}) {
                    tabs->setCurrentIndex(i);
                    control->setFocus(Qt::TabFocusReason);
                    QWidget* focused = QApplication::focusWidget();
                    ASSERT_NE(focused, nullptr);
                    QTest::keyClick(focused, k.key, k.modifiers);
                    EXPECT_EQ(tabs->currentIndex(), k.to)
                        << (k.modifiers & Qt::ShiftModifier ? "Ctrl+Shift+" : "Ctrl+") << (k.key == Qt::Key_Tab ? "Tab" : "Backtab");
                }
                ++controls;
            }
        }
        EXPECT_GT(controls, 3 * n);
        EXPECT_EQ(dialogs.count(), 0) << dialogs.describe();
    }
}
