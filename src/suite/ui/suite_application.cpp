/*
 * Starts the suite's main window, shows it fitted to the screen and runs the event loop. If the
 * window cannot start, the failure is reported on the console, in the log and in a box, and the
 * program returns 1. place_window checks whether the framed window fits the available screen area:
 * if it fits, it is moved into view; if not, it is shown maximized. show_fitted measures the frame
 * and applies that choice. Background threads are stopped after the event loop ends and before the
 * window is destroyed.
 */
#include "suite/ui/suite_application.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "common/logger.h"
#include "common/paths.h"
#include "suite/ui/main_window.h"
#include "widgets/startup_failure.h"

namespace torva::suite {

namespace {

// The console line's message: the cause, and the path unless the cause names it already.
std::string console_message(const std::string& path, const std::string& cause) {
    // For example, with the path "/d/x.db", the cause "cannot open /d/x.db" is kept as it is,
    // while the cause "locked" becomes "locked: /d/x.db".
    if (cause.find(path) != std::string::npos) return cause;
    return cause + ": " + path;
}

// Tells the user on the console, in the log and in a box; the program then ends with 1.
int fail_to_start(const std::filesystem::path& path, const std::exception& failure) {
    const std::string cause = failure.what();
    const std::string message = console_message(path.string(), cause);
    report_startup_failure(
        message, failure,
        [&] { get_logger("torva").error("Error starting the application: " + message, failure); },
        QString::fromUtf8(STARTUP_FAILURE_TITLE), startup_failure_text(path, cause));
    return 1;
}

}  // namespace

WindowPlacement place_window(const QRect& geometry, const QMargins& frame, const QRect& available) {
    const QRect framed = geometry.marginsAdded(frame);
    // A framed window larger than the available area in either direction cannot be fitted by
    // moving it, so it is maximized and its position is kept.
    if (framed.width() > available.width() || framed.height() > available.height()) return {true, geometry.topLeft()};
    QPoint corner = framed.topLeft();
    // QRect::right() is left+width-1, hence the +1. For example, with an area 1920 wide at x 0 and
    // a framed width of 1000 at x 1500, x is clamped to 920, so the frame ends at 1919. The size
    // check above guarantees that the low bound never exceeds the high one.
    corner.setX(std::clamp(corner.x(), available.left(), available.right() + 1 - framed.width()));
    corner.setY(std::clamp(corner.y(), available.top(), available.bottom() + 1 - framed.height()));
    // The corner belongs to the frame. Adding the left and top margins gives the client position
    // that setGeometry expects.
    return {false, corner + QPoint(frame.left(), frame.top())};
}

void show_fitted(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window.show();
        return;
    }
    const QRect geometry = window.geometry();
    const QRect framed = window.frameGeometry();
    // When the frame is not known yet (both rectangles are equal), margins of 8, 40, 8 and 8 are
    // assumed.
    const QMargins frame = framed != geometry ? QMargins(geometry.left() - framed.left(), geometry.top() - framed.top(),
                                                         framed.right() - geometry.right(),
                                                         framed.bottom() - geometry.bottom())
                                              : QMargins(8, 40, 8, 8);
    const WindowPlacement placement = place_window(geometry, frame, screen->availableGeometry());
    if (placement.maximized) {
        window.showMaximized();
        return;
    }
    if (placement.position != geometry.topLeft()) window.setGeometry(QRect(placement.position, geometry.size()));
    window.show();
}

QString startup_failure_text(const std::filesystem::path& path, const std::string& cause) {
    return QStringLiteral("Torvanel Production Planning Assistant cannot start.\n\nFile or folder:\n%1\n\nError:\n%2")
        .arg(QString::fromStdString(path.string()), QString::fromStdString(cause));
}

int run_suite_application(QApplication& app) {
    try {
        MainWindow window;
        // A cancelled login ends with 0, without running the event loop.
        if (!window.is_logged_in()) return 0;
        show_fitted(window);
        const int code = app.exec();
        // A C++ thread still running when the process ends would abort it.
        window.stop_background_threads();
        return code;
    } catch (const StartupFailure& f) {
        // A failure wrapping an original exception reports the original's message with its own
        // path. An original that is no std::exception falls back to the wrapper's message.
        if (!f.original()) return fail_to_start(f.path(), f);
        try {
            std::rethrow_exception(f.original());
        } catch (const std::exception& original) {
            return fail_to_start(f.path(), original);
        } catch (...) {
            return fail_to_start(f.path(), f);
        }
    } catch (const std::exception& e) {
        // A failure that names no file: the working folder holds everything the program uses.
        return fail_to_start(app_dir(), e);
    }
}

}  // namespace torva::suite
