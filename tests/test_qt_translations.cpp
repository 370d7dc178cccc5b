// Qt's own buttons in the program's language: the confirm box of the shared dialogs (Yes/No),
// a button box's OK, Cancel and Save, in each of the five languages; a later choice replaces
// the earlier one, and saving a language in the settings tab applies it to Qt's buttons too.
//
// German, Spanish and Chinese come from Debian's Qt catalogues (package
// qt6-translations-l10n); a case whose catalogue is not installed is skipped, naming the file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <string>

#include "common/i18n.h"
#include "plant/ui/settings_tab.h"
#include "scripted_dialogs.h"
#include "widgets/qt_translations.h"
#include "widgets/ui_helpers.h"

using namespace torva;

namespace {

struct Buttons {
    QString yes, no, ok, cancel, save;
};

// The standard buttons as the program's confirm box and a button box draw them now.
Buttons drawn_buttons() {
    auto box = ui_detail::make_message_box(DialogKind::Confirm, nullptr, "t", "x");
    QDialogButtonBox bar(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    return {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text(),
            bar.button(QDialogButtonBox::Ok)->text(), bar.button(QDialogButtonBox::Cancel)->text(),
            bar.button(QDialogButtonBox::Save)->text()};
}

// Skips the current test when Qt's catalogue for `language` is not installed.
#define SKIP_WITHOUT_CATALOGUE(language)                                                                  \
    do {                                                                                                 \
        const QString name_ = qt_catalogue_name(language);                                               \
        if (!name_.isEmpty() && !QFileInfo::exists(qt_translations_dir() + "/" + name_ + ".qm"))         \
            GTEST_SKIP() << name_.toStdString() << ".qm is not in " << qt_translations_dir().toStdString() \
                         << " (Debian package qt6-translations-l10n)";                                  \
    } while (0)

struct Case {
    const char* language;
    Buttons want;
};

class QtTranslations : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { install_qt_translations("en"); }
};

}  // namespace

TEST_P(QtTranslations, StandardButtonsSpeakTheLanguage) {
    const Case& c = GetParam();
    SKIP_WITHOUT_CATALOGUE(c.language);
    ASSERT_TRUE(install_qt_translations(c.language));
    const Buttons got = drawn_buttons();
    EXPECT_EQ(got.yes, c.want.yes);
    EXPECT_EQ(got.no, c.want.no);
    EXPECT_EQ(got.ok, c.want.ok);
    EXPECT_EQ(got.cancel, c.want.cancel);
    EXPECT_EQ(got.save, c.want.save);

    // Back to English: the earlier translation is gone, not merely covered.
    ASSERT_TRUE(install_qt_translations("en"));
    EXPECT_EQ(drawn_buttons().yes, "&Yes");
    EXPECT_EQ(drawn_buttons().cancel, "Cancel");
}

INSTANTIATE_TEST_SUITE_P(
    EachLanguage, QtTranslations,
    ::testing::Values(Case{"sr", {"&Da", "&Ne", "U redu", QString::fromUtf8("Otkaži"), QString::fromUtf8("Sačuvaj")}},
                      Case{"en", {"&Yes", "&No", "OK", "Cancel", "Save"}},
                      Case{"de_de", {"&Ja", "&Nein", "OK", "Abbrechen", "Speichern"}},
                      Case{"es_es", {QString::fromUtf8("&Sí"), "&No", "Aceptar", "Cancelar", "Guardar"}},
                      Case{"zh_cn", {QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)"), QString::fromUtf8("确定"),
                                     QString::fromUtf8("取消"), QString::fromUtf8("保存")}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.language); });

TEST(QtTranslationsOfSettings, SavingALanguageTurnsQtsButtonsToIt) {
    SKIP_WITHOUT_CATALOGUE("de_de");
    torva::testing::ScriptedDialogs dialogs;
    plant::SettingsTab tab;
    tab.lang_combo()->setCurrentIndex(tab.lang_combo()->findData(QStringLiteral("de_de")));
    tab.save_button()->click();
    EXPECT_EQ(drawn_buttons().yes, "&Ja");
    install_qt_translations("en");
}
