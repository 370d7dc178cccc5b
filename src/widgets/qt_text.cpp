/*
 * Wraps the core currency and fixed-point formatters so widgets get their output as QString.
 */
#include "widgets/qt_text.h"

namespace torva {

QString money(double amount) { return QString::fromStdString(format_currency(amount)); }

QString number_text(double value, int decimals, bool group_thousands) {
    return QString::fromStdString(format_fixed(value, decimals, group_thousands));
}

}  // namespace torva
