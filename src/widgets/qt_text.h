#pragma once
// Qt forms of the core text helpers, for widgets.
#include <QString>

#include "common/i18n.h"
#include "common/number_format.h"

namespace torva {

// t() as a QString.
inline QString tq(std::string_view key, std::string_view fallback = {}, const TParams& params = {}) {
    return QString::fromStdString(t(key, fallback, params));
}
inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }
// format_currency() as a QString.
QString money(double amount);
// format_fixed() as a QString.
QString number_text(double value, int decimals, bool group_thousands = true);

}  // namespace torva
