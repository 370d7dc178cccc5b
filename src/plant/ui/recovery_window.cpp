/*
 * RecoveryWindow shows a stage text above an endless busy bar and ignores every attempt to close
 * it. open_database_showing_recovery runs get_database on a worker thread while a local event loop
 * on the GUI thread handles the stage reports queued to it. The window appears only when a stage
 * other than Finished is still current after a single-shot delay, and it is destroyed when
 * Finished arrives. The worker queues the loop's quit after all of its stage reports, so those
 * reports are handled first. The thread is then joined and any failure is rethrown on the GUI
 * thread.
 */
#include "plant/ui/recovery_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <thread>

#include "widgets/qt_text.h"

namespace torva::plant {

RecoveryWindow::RecoveryWindow(RecoveryStage stage, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("recovery_window");
    setWindowTitle(tq("recovery_window_title", "Oporavak baze podataka"));
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_QuitOnClose, false);  // the program goes on when it goes
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    label_->setMinimumWidth(420);
    layout->addWidget(label_);
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);  // busy: the recovery tells no fraction of its work
    busy->setTextVisible(false);
    layout->addWidget(busy);
    set_stage(stage);
    setMaximumWidth(640);
}

void RecoveryWindow::set_stage(RecoveryStage stage) {
    label_->setText(stage == RecoveryStage::WaitingForAnotherCopy
                        ? tq("recovery_window_waiting_text",
                             "Druga kopija programa oporavlja rad sačuvan neposredno pre nego što je program poslednji "
                             "put stao …\n\nOvaj program čeka da ona završi.")
                        : tq("recovery_window_text",
                             "Oporavlja se rad sačuvan neposredno pre nego što je program poslednji put stao …\n\nKod "
                             "velike baze podataka to može da potraje nekoliko minuta."));
    adjustSize();
}

QString RecoveryWindow::text() const { return label_->text(); }

// Every close event is ignored, so the window stays until code destroys it.
void RecoveryWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

void open_database_showing_recovery(int window_delay_ms) {
    QEventLoop loop;
    QObject context;  // receives the worker's news on the GUI thread
    std::unique_ptr<RecoveryWindow> window;
    RecoveryStage stage = RecoveryStage::Finished;
    QTimer delay;
    delay.setSingleShot(true);
    // With a 500 ms delay, a recovery reported at 0 ms and finished at 300 ms stops the timer
    // before it fires, so no window is ever shown.
    QObject::connect(&delay, &QTimer::timeout, &context, [&] {
        if (stage == RecoveryStage::Finished || window) return;
        window = std::make_unique<RecoveryWindow>(stage);
        window->show();
    });
    auto on_stage = [&](RecoveryStage now) {
        stage = now;
        if (now == RecoveryStage::Finished) {
            delay.stop();
            window.reset();
        } else if (window) {
            window->set_stage(now);
        } else if (!delay.isActive()) {
            delay.start(window_delay_ms);
        }
    };
    // The listener runs on the worker thread and only queues on_stage to context. As a result,
    // stage, delay and window are touched only on the GUI thread.
    set_recovery_listener([&context, on_stage](RecoveryStage now) {
        QMetaObject::invokeMethod(&context, [on_stage, now] { on_stage(now); }, Qt::QueuedConnection);
    });
    // The listener is cleared on every way out of this function, including the rethrow at its end.
    struct Unlisten {
        ~Unlisten() { set_recovery_listener({}); }
    } unlisten;

    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            get_database();
        } catch (...) {
            failure = std::current_exception();  // raised again on the GUI thread
        }
        // After every stage the worker told, so the loop handles those first.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // Removes the window even when no Finished stage was reported before the loop quit.
    window.reset();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace torva::plant
