#pragma once
// Qt's own texts (the standard buttons of message boxes and button boxes: Yes, No, OK, Cancel,
// Save, ...; the file dialogs' labels, buttons, menus and questions) in the program's language.
#include <QString>

#include <string>

namespace torva {

// The file name of Qt's catalogue for one of the program's language codes ("qtbase_de" for
// de_de), empty where none is loaded: English is Qt's own language, and Debian's Qt
// translations hold no Serbian catalogue (the program carries the Serbian texts itself).
QString qt_catalogue_name(const std::string& language);

// Puts Qt's texts in `language` (one of the program's codes), in place of whatever an earlier
// call put: Qt's catalogue from its translations folder, the program's own texts for
// Serbian, nothing for English. False (and a warning in the log) when the catalogue is not
// installed; Qt's texts then stay English. The Serbian texts cover the standard buttons and the
// file dialogs.
bool install_qt_translations(const std::string& language);

// Qt's translations folder, where the catalogues are looked for.
QString qt_translations_dir();

}  // namespace torva
