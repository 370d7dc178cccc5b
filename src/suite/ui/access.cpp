/*
 * Turns a missing permission into the shell's warning. require_permission asks the user manager
 * and, when it refuses, show_access_denied shows the text that access_denied_text builds from the
 * permission's value text.
 */
#include "suite/ui/access.h"

#include "widgets/ui_helpers.h"

namespace torva::suite {

QString access_denied_text(Permission permission) {
    return QStringLiteral("You don't have the '%1' permission for this action.")
        .arg(QString::fromLatin1(permission_value(permission)));
}

void show_access_denied(QWidget* parent, Permission permission) {
    show_warning_message(parent, ACCESS_DENIED_TITLE, access_denied_text(permission));
}

bool require_permission(QWidget* parent, const std::optional<User>& user, Permission permission) {
    // has_permission answers false on its own failures.
    if (get_user_manager().has_permission(user, permission)) return true;
    show_access_denied(parent, permission);
    return false;
}

}  // namespace torva::suite
