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

// The standard buttons' texts in Serbian (Latin script, as the program's own texts), under the
// English texts Qt looks them up by.
class SerbianStandardButtons : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (!context || !source || std::string_view(context) != "QPlatformTheme") return {};
        static const std::map<std::string_view, const char*> texts = {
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
        };
        const auto it = texts.find(source);
        return it == texts.end() ? QString() : QString::fromUtf8(it->second);
    }
};

// The translator the last call installed; it belongs to the application.
QPointer<QTranslator>& installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

}  // namespace

QString qt_catalogue_name(const std::string& language) {
    if (language == "de_de") return QStringLiteral("qtbase_de");
    if (language == "es_es") return QStringLiteral("qtbase_es");
    if (language == "zh_cn") return QStringLiteral("qtbase_zh_CN");
    return {};
}

QString qt_translations_dir() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool install_qt_translations(const std::string& language) {
    if (QTranslator* old = installed()) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    std::unique_ptr<QTranslator> translator;
    if (language == "sr") {
        translator = std::make_unique<SerbianStandardButtons>(QCoreApplication::instance());
    } else if (const QString name = qt_catalogue_name(language); !name.isEmpty()) {
        translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (!translator->load(name, qt_translations_dir())) {
            logger().warning("Qt translations " + name.toStdString() + " not found in " +
                             qt_translations_dir().toStdString() + "; Qt's buttons stay English");
            return false;
        }
    }
    if (!translator) return true;  // English: Qt's own texts
    QCoreApplication::installTranslator(translator.get());
    installed() = translator.release();
    return true;
}

}  // namespace torva
