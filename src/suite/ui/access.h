#pragma once
// Permission checks of the second shell's views and dialogs.
//
// A view or dialog whose action needs a permission keeps the logged-in user it was built with
// (std::optional<User>, as the main window hands it over) and starts the action with
//
//     if (!require_permission(this, current_user_, Permission::CALCULATE_MRP)) return;
//
// which asks the user manager (the stored account, so a change since the login counts) and,
// when the permission is missing, shows the warning "Access Denied" / "You don't have the
// '{permission}' permission for this action." and answers false.
#include <QString>
#include <QWidget>

#include <optional>

#include "suite/services/user_manager.h"

namespace torva::suite {

inline constexpr const char* ACCESS_DENIED_TITLE = "Access Denied";

// "You don't have the 'calculate_mrp' permission for this action." (the permission's value text).
QString access_denied_text(Permission permission);
// The warning box "Access Denied" for the permission.
void show_access_denied(QWidget* parent, Permission permission);
// True when the user manager grants the permission to the user; otherwise shows the warning
// and answers false. A failure of the check counts as refused.
bool require_permission(QWidget* parent, const std::optional<User>& user, Permission permission);

}  // namespace torva::suite
