/*
 * Builds the warning for a replacing import that refused rows: the errors the import kept, one per
 * line, then a count of the rest.
 */
#include "plant/ui/import_result_box.h"

#include <QStringList>

#include "widgets/qt_text.h"
#include "widgets/ui_helpers.h"

namespace torva::plant {

QString refused_rows_text(const ImportResult& result) {
    QStringList lines;
    for (const std::string& error : result.first_errors) lines << qs(error);
    // The rows beyond those listed. For example, 12 failed rows with 5 listed errors add "... i
    // još 7". A count of zero or less adds no line.
    const long long more = result.failed_rows - static_cast<long long>(result.first_errors.size());
    if (more > 0) lines << tq("import_refused_more", "... i još {count:,d} redova sa greškom", {{"count", more}});
    return lines.join(u'\n');
}

// The joined row text goes in as {rows}, after a conversion with ss.
void show_import_refused(QWidget* parent, const ImportResult& result) {
    show_warning_message(parent, tq("warning", "Upozorenje"),
                         tq("import_refused_message",
                            "Uvoz je odbijen i ništa nije promenjeno: {failed:,d} redova fajla nije moguće uvesti.\n\n"
                            "{rows}\n\nIspravi te redove u fajlu i uvezi ga ponovo.",
                            {{"failed", result.failed_rows}, {"rows", ss(refused_rows_text(result))}}));
}

}  // namespace torva::plant
