// Test support: loaded into the real torva_clean (LD_PRELOAD) to act as its user, through its
// windows alone: on the price list tab it presses the export button, chooses the file that
// TORVA_DRIVE_EXPORT_TO names in the file dialog, prints the text of the box that follows
// ("BOX: ..."), closes it and ends the program. The program itself is the built executable,
// unchanged, started as a user starts it.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

bool on_price_list_tab(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (qstrcmp(w->metaObject()->className(), "torva::plant::PriceListTab") == 0) return true;
    return false;
}

// One look at what the program shows, every few milliseconds, as a user watching the screen.
void look() {
    static bool pressed = false, done = false;
    if (done) return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->selectFile(qEnvironmentVariable("TORVA_DRIVE_EXPORT_TO"));
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::printf("BOX: %s\n", box->text().toUtf8().constData());
            std::fflush(stdout);
            done = true;
            box->accept();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return;
    }
    if (pressed) return;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QPushButton* button : top->findChildren<QPushButton*>())
            if (button->isVisible() && button->isEnabled() && on_price_list_tab(button) &&
                button->text().contains(QStringLiteral("Export"))) {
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
