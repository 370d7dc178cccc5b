#pragma once
// The working program's start once the Qt application exists: the main window on the
// process's Database, and what a user sees when the database file keeps it from starting.
#include <memory>
#include <string>

class QApplication;

namespace torva::plant {

class MainWindow;

// How long a recovery of the database file runs at the start before a window says so.
inline constexpr int kRecoveryWindowDelayMs = 1000;

// Opens the database file on a worker thread (a recovery that runs for longer than
// `recovery_window_delay_ms` shows the recovery window meanwhile), then builds and shows the
// main window. When that fails: prints "Error: " and the failure on standard output and its
// trace on standard error, logs it, shows an error box naming the database file and the cause
// (a program started from a desktop has no console), and answers none. A window built on a
// database file that cannot be written shows a warning naming the file, since every save would
// fail; one whose log could not be folded in says so once, and that its work is kept.
std::unique_ptr<MainWindow> open_main_window(int recovery_window_delay_ms = kRecoveryWindowDelayMs);

// open_main_window, then prints "Application started successfully!" and runs the event
// loop: its exit code, or 1 when the window could not be built.
int run_main_window(QApplication& app);

}  // namespace torva::plant
