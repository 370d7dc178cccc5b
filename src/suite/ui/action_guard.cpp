#include "suite/ui/action_guard.h"

#include <QString>

#include <stdexcept>
#include <string>

#include "common/logger.h"
#include "widgets/ui_helpers.h"

namespace torva::suite {

void report_action_failure(QWidget* parent, std::string_view action, const std::exception& error) {
    try {
        get_logger("torva").error(std::string(action) + " failed: " + error.what(), error);
        show_error_message(parent, QStringLiteral("Error"), QString::fromStdString(error.what()));
    } catch (...) {
        // Nothing more can be done for the user; the slot must not throw.
    }
}

bool guard_action(QWidget* parent, std::string_view action, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        report_action_failure(parent, action, e);
    } catch (...) {
        report_action_failure(parent, action, std::runtime_error("Unknown error"));
    }
    return false;
}

}  // namespace torva::suite
