#pragma once
// The small window the start shows while the database file's recovery runs for long (a copy of
// the program ended without closing the file, and its log is checked and folded in first): what
// is happening, with a busy indicator, in the user's language. It cannot be closed by the user;
// it goes when the recovery ends.
#include <QWidget>

#include "plant/store/database_fwd.h"

class QLabel;
class QCloseEvent;

namespace torva::plant {

class RecoveryWindow : public QWidget {
public:
    explicit RecoveryWindow(RecoveryStage stage, QWidget* parent = nullptr);
    // This copy recovers, or waits for another copy that does.
    void set_stage(RecoveryStage stage);
    QString text() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* label_ = nullptr;
};

// Opens the process's Database (get_database) on a worker thread while the GUI thread goes on
// with its events. When a recovery of the file runs for longer than `window_delay_ms`, the
// recovery window shows until it ends. A failure of the open is raised here, on the GUI thread.
void open_database_showing_recovery(int window_delay_ms);

}  // namespace torva::plant
