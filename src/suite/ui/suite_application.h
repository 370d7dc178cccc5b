#pragma once
// The second shell as a program: the main window with its login, the event loop, and the end.
#include <QApplication>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>

#include <filesystem>
#include <string>

namespace torva::suite {

// Builds the main window (which asks for the login). A refused login ends here with 0 and
// shows nothing; otherwise the window is shown (show_fitted) and the event loop runs. When the
// loop returns the synchronisation and scheduler threads are stopped and waited for, before the
// services go with the process, and the loop's code is returned.
//
// A failure while the window is built ends with 1 and no thread running, told three ways, as a
// user started from a desktop launcher sees no console: "Error: {cause}" on standard output
// (followed by ": {path}" unless the cause names it), the trace on standard error, the log
// record "Error starting the application: ..." and the error box STARTUP_FAILURE_TITLE with
// startup_failure_text, naming the file or folder that stopped it (the working folder when the
// failure names none).
int run_suite_application(QApplication& app);

inline constexpr const char* STARTUP_FAILURE_TITLE = "Torvanel Cannot Start";
// "Torvanel Production Planning Assistant cannot start.\n\nFile or folder:\n{path}\n\nError:\n{cause}"
QString startup_failure_text(const std::filesystem::path& path, const std::string& cause);

// Where a window goes on a screen whose free area is `available`: at its place when it fits
// there whole with its frame, moved into the area when only its place does not fit, and
// maximized (its views then scroll) when the area is smaller than the window.
struct WindowPlacement {
    bool maximized = false;
    QPoint position;  // the top-left corner of the window's contents when not maximized
};
WindowPlacement place_window(const QRect& geometry, const QMargins& frame, const QRect& available);

// Shows the window as place_window places it on its screen. Before the window manager has
// framed the window its frame is taken as 8 px on three sides and 40 px of title bar.
void show_fitted(QWidget& window);

}  // namespace torva::suite
