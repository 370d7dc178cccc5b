// Test support: loaded into the real torva_clean (LD_PRELOAD) to act as its user, through its
// windows alone. On the tab whose class TORVA_DRIVE_TAB names it presses the button whose text
// contains TORVA_DRIVE_BUTTON; it chooses the file that TORVA_DRIVE_FILE names in a file dialog,
// answers Yes to every question, prints the title and text of every box ("TITLE: ..." and
// "BOX: ...", a question as "ASKED: ...") and closes it; the first box after the press that asks
// nothing ends the program. Boxes of the start (before the press) are printed and closed too. The
// program itself is the built executable, unchanged, started as a user starts it.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

bool on_tab(const QWidget* w, const QByteArray& tab_class) {
    for (; w; w = w->parentWidget())
        if (tab_class == w->metaObject()->className()) return true;
    return false;
}

void print(const char* what, const QString& text) {
    std::printf("%s: %s\n", what, text.toUtf8().constData());
    std::fflush(stdout);
}

// One look at what the program shows, every few milliseconds, as a user watching the screen.
void look() {
    static bool pressed = false, done = false;
    if (done) return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(qEnvironmentVariable("TORVA_DRIVE_FILE"));
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                print("ASKED", box->text());
                yes->click();
                return;
            }
            print("TITLE", box->windowTitle());
            print("BOX", box->text());
            box->accept();
            if (pressed) {
                done = true;
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        }
        return;
    }
    if (pressed) return;
    const QByteArray tab_class = qgetenv("TORVA_DRIVE_TAB");
    const QString caption = qEnvironmentVariable("TORVA_DRIVE_BUTTON");
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QPushButton* button : top->findChildren<QPushButton*>()) {
            if (!on_tab(button, tab_class) || !button->text().contains(caption)) continue;
            // The tab in front, as the user clicks it before its button.
            for (QTabWidget* tabs : top->findChildren<QTabWidget*>())
                for (int i = 0; i < tabs->count(); ++i)
                    if (tabs->widget(i)->isAncestorOf(button)) tabs->setCurrentIndex(i);
            if (!button->isVisible() || !button->isEnabled()) continue;
            pressed = true;
            // From the event loop, so this look ends before the dialog's own loop begins.
            QTimer::singleShot(0, button, &QPushButton::click);
            return;
        }
}

void start_looking() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, &look);
    timer->start(20);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_looking)
