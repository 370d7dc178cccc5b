#pragma once
// Test support: with TORVA_SCREENSHOT_DIR set, grabs of windows and of the boxes a test was
// shown are saved there as PNG files ("{name}.png"), to be looked at; without it nothing is
// written.
//
//     screenshot(window, "suite_06_planner_plan");
//     screenshot_box(dialogs.last(), "suite_planner_cancel_question");   // as the real box draws it
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <cstdlib>

#include "widgets/ui_helpers.h"

namespace torva::testing {

// Saves a grab of `w` as `name`.png when screenshots are asked for.
inline void screenshot(QWidget* w, const QString& name) {
    const char* dir = std::getenv("TORVA_SCREENSHOT_DIR");
    if (!dir) return;
    QDir().mkpath(QString::fromUtf8(dir));
    QApplication::processEvents();
    const QString file = QString("%1/%2.png").arg(QString::fromUtf8(dir), name);
    EXPECT_TRUE(w->grab().save(file)) << file.toStdString();
}

// The message box of a request the dialog seam answered, built as the real dialog builds it,
// shown at its own size and saved like screenshot().
inline void screenshot_box(const DialogRequest& request, const QString& name) {
    if (!std::getenv("TORVA_SCREENSHOT_DIR")) return;
    auto box = ui_detail::make_message_box(request.kind, nullptr, request.title, request.text);
    box->show();
    QApplication::processEvents();
    screenshot(box.get(), name);
    box->hide();
}

}  // namespace torva::testing
