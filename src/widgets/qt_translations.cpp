/*
 * Puts Qt's own texts in the program's language by installing one QTranslator at a time on the
 * application. For Serbian it installs SerbianQtTexts, which answers from a fixed table in code
 * instead of a loaded file. For German, Spanish and Simplified Chinese it loads Qt's catalogue
 * named by qt_catalogue_name from qt_translations_dir. The translator from the last successful
 * call is remembered through installed(), so each later call removes and deletes it before putting
 * a new one in place.
 */
#include "widgets/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <map>
#include <memory>
#include <string_view>

#include "common/logger.h"

namespace torva {

namespace {

Logger& logger() { return get_logger("ui.qt_translations"); }

// Qt's own texts in Serbian (Latin script, as the program's own texts), under the context and
// English text Qt looks them up by: the standard buttons, and everything the file dialog
// shows (labels, buttons, tool tips, menus, the file list's columns and its questions).
class SerbianQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    // No file is ever loaded into this translator, so it always reports itself as holding texts;
    // otherwise it would look like an empty translator even though translate() answers from the
    // table.
    bool isEmpty() const override { return false; }

    // Looks up the English source under its context in two steps; an empty QString means no
    // translation, and Qt then shows the source text. The disambiguation and plural count are
    // ignored, so each source text has one form per context.
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        // Qt may pass a null context or source; building a string_view from a null pointer is
        // undefined, so those lookups stop here.
        if (!context || !source) return {};
        using Texts = std::map<std::string_view, const char*>;
        // Function-local static: the table is built once, on the first lookup, and shared by every
        // later call. The same English text can have entries under several contexts ("Open" under
        // both QPlatformTheme and QFileDialog), because Qt looks it up under each context
        // separately.
        static const std::map<std::string_view, Texts> contexts = {
            {"QPlatformTheme",
             {
                 {"OK", "U redu"},
                 {"Save", "Sačuvaj"},
                 {"Save All", "Sačuvaj sve"},
                 {"Open", "Otvori"},
                 {"&Yes", "&Da"},
                 {"Yes to &All", "Da za &sve"},
                 {"&No", "&Ne"},
                 {"N&o to All", "N&e za sve"},
                 {"Abort", "Prekini"},
                 {"Retry", "Pokušaj ponovo"},
                 {"Ignore", "Zanemari"},
                 {"Close", "Zatvori"},
                 {"Cancel", "Otkaži"},
                 {"Discard", "Odbaci"},
                 {"Don't Save", "Nemoj sačuvati"},
                 {"Close without Saving", "Zatvori bez čuvanja"},
                 {"Help", "Pomoć"},
                 {"Apply", "Primeni"},
                 {"Reset", "Poništi"},
                 {"Restore Defaults", "Vrati podrazumevano"},
             }},
            {"QFileDialog",
             {
                 {"Look in:", "Traži u:"},
                 {"File &name:", "&Naziv fajla:"},
                 {"Directory:", "Folder:"},
                 {"Files of type:", "Vrsta fajlova:"},
                 {"&Save", "&Sačuvaj"},
                 {"&Open", "&Otvori"},
                 {"&Choose", "&Izaberi"},
                 {"Open", "Otvori"},
                 {"Save As", "Sačuvaj kao"},
                 {"Find Directory", "Pronađi folder"},
                 {"Back", "Nazad"},
                 {"Forward", "Napred"},
                 {"Go back", "Idi nazad"},
                 {"Go forward", "Idi napred"},
                 {"Parent Directory", "Nadređeni folder"},
                 {"Go to the parent directory", "Idi u nadređeni folder"},
                 {"Create New Folder", "Napravi novi folder"},
                 {"Create a New Folder", "Napravi novi folder"},
                 {"New Folder", "Novi folder"},
                 {"List View", "Lista"},
                 {"Detail View", "Detalji"},
                 {"Change to list view mode", "Prikaži kao listu"},
                 {"Change to detail view mode", "Prikaži sa detaljima"},
                 {"Sidebar", "Bočna traka"},
                 {"List of places and bookmarks", "Lista mesta i obeleživača"},
                 {"Recent Places", "Nedavna mesta"},
                 {"Files", "Fajlovi"},
                 {"Directories", "Folderi"},
                 {"All Files (*)", "Svi fajlovi (*)"},
                 {"All files (*)", "Svi fajlovi (*)"},
                 {"Show ", "Prikaži "},
                 {"&Rename", "&Preimenuj"},
                 {"&Delete", "&Obriši"},
                 {"Show &hidden files", "Prikaži &skrivene fajlove"},
                 {"&New Folder", "&Novi folder"},
                 {"Delete", "Obriši"},
                 {"Remove", "Ukloni"},
                 {"%1 already exists.\nDo you want to replace it?", "%1 već postoji.\nDa li želite da ga zamenite?"},
                 {"%1\nFile not found.\nPlease verify the correct file name was given.",
                  "%1\nFajl nije pronađen.\nProveri da li je naziv fajla ispravan."},
                 {"%1\nDirectory not found.\nPlease verify the correct directory name was given.",
                  "%1\nFolder nije pronađen.\nProveri da li je naziv foldera ispravan."},
                 {"'%1' is write protected.\nDo you want to delete it anyway?",
                  "'%1' je zaštićen od upisa.\nDa li ipak želite da ga obrišete?"},
                 {"Are you sure you want to delete '%1'?", "Da li ste sigurni da želite da obrišete '%1'?"},
                 {"Could not delete directory.", "Folder nije mogao biti obrisan."},
             }},
            {"QFileSystemModel",
             {
                 {"Name", "Naziv"},
                 {"Size", "Veličina"},
                 {"Type", "Tip"},
                 {"Kind", "Vrsta"},
                 {"Date Modified", "Datum izmene"},
                 {"Computer", "Računar"},
                 {"My Computer", "Moj računar"},
             }},
            {"QAbstractFileIconProvider",
             {
                 {"File", "Fajl"},
                 {"Folder", "Folder"},
                 {"File Folder", "Folder"},
                 {"Drive", "Disk"},
                 {"Shortcut", "Prečica"},
                 {"Alias", "Alias"},
                 {"Unknown", "Nepoznato"},
             }},
        };
        const auto texts = contexts.find(context);
        if (texts == contexts.end()) return {};
        const auto it = texts->second.find(source);
        // The table's texts are UTF-8 literals with characters such as "č" and "đ", so they must
        // be decoded as UTF-8, not Latin-1.
        return it == texts->second.end() ? QString() : QString::fromUtf8(it->second);
    }
};

// The translator the last call installed; it belongs to the application.
QPointer<QTranslator>& installed() {
    // A QPointer becomes null when its translator is deleted, so a translator that the application
    // destroys as its parent is never deleted a second time here.
    static QPointer<QTranslator> translator;
    return translator;
}

}  // namespace

QString qt_catalogue_name(const std::string& language) {
    // The names must match Qt's catalogue files exactly, including case: "zh_cn" maps to
    // "qtbase_zh_CN". Any other code, "sr" and English among them, gets an empty name.
    if (language == "de_de") return QStringLiteral("qtbase_de");
    if (language == "es_es") return QStringLiteral("qtbase_es");
    if (language == "zh_cn") return QStringLiteral("qtbase_zh_CN");
    return {};
}

QString qt_translations_dir() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool install_qt_translations(const std::string& language) {
    // The old translator is removed before the new one is loaded. If the load then fails, no
    // translator from an earlier language stays installed: going from "de_de" to a missing "es_es"
    // leaves Qt in English, not German.
    if (QTranslator* old = installed()) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    std::unique_ptr<QTranslator> translator;
    if (language == "sr") {
        translator = std::make_unique<SerbianQtTexts>(QCoreApplication::instance());
    } else if (const QString name = qt_catalogue_name(language); !name.isEmpty()) {
        translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        // On failure the function returns false, and the unique_ptr deletes the translator it had
        // made.
        if (!translator->load(name, qt_translations_dir())) {
            logger().warning("Qt translations " + name.toStdString() + " not found in " +
                             qt_translations_dir().toStdString() + "; Qt's buttons stay English");
            return false;
        }
    }
    // Reached for English and for any code that has neither Serbian texts nor a catalogue name.
    // Nothing is installed, and the call counts as a success.
    if (!translator) return true;  // English: Qt's own texts
    QCoreApplication::installTranslator(translator.get());
    // Ownership passes from the unique_ptr to the application, which is the translator's parent,
    // and to installed(), so the next call can find and delete it.
    installed() = translator.release();
    return true;
}

}  // namespace torva
