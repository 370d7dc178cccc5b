// Qt's own texts in the program's language: the confirm box of the shared dialogs (Yes/No), a
// button box's OK, Cancel and Save, and the program's save-file and open-file dialogs (their
// labels, buttons, tool tips and file list), in each of the five languages; a later choice
// replaces the earlier one, and saving a language in the settings tab applies it to Qt's texts
// too.
//
// German, Spanish and Chinese come from Debian's Qt catalogues (package
// qt6-translations-l10n); a case whose catalogue is not installed is skipped, naming the file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

#include <memory>
#include <ostream>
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

// The texts of one of the program's file dialogs as it draws them now.
struct FileDialogTexts {
    QString look_in, file_name, file_type, accept, cancel, back, name_column;
};

FileDialogTexts drawn_file_dialog(DialogKind kind) {
    DialogRequest r;
    r.kind = kind;
    r.title = "Izaberi lokaciju za export";
    r.text = kind == DialogKind::ExportFile ? QDir(QDir::homePath()).filePath("zalihe.xlsx") : QDir::homePath();
    r.filter = EXCEL_FILE_FILTER;
    auto dialog = ui_detail::make_file_dialog(r);
    auto label = [&](const char* name) {
        auto* l = dialog->findChild<QLabel*>(name);
        return l ? l->text() : QString("(no %1)").arg(name);
    };
    FileDialogTexts out{label("lookInLabel"), label("fileNameLabel"), label("fileTypeLabel")};
    const auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons) {
        for (QAbstractButton* b : buttons->buttons()) {
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) out.accept = b->text();
            if (buttons->buttonRole(b) == QDialogButtonBox::RejectRole) out.cancel = b->text();
        }
    }
    if (auto* back = dialog->findChild<QToolButton*>("backButton")) out.back = back->toolTip();
    if (auto* list = dialog->findChild<QTreeView*>("treeView")) out.name_column = list->model()->headerData(0, Qt::Horizontal).toString();
    return out;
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
    // The save dialog (its accept button "Save"), and the open dialog's accept button.
    FileDialogTexts save_dialog;
    QString open_button;
};

// A case names itself by its language in the test's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.language; }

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

    const FileDialogTexts save = drawn_file_dialog(DialogKind::ExportFile);
    const FileDialogTexts& want = c.save_dialog;
    EXPECT_EQ(save.look_in, want.look_in);
    EXPECT_EQ(save.file_name, want.file_name);
    EXPECT_EQ(save.file_type, want.file_type);
    EXPECT_EQ(save.accept, want.accept);
    EXPECT_EQ(save.cancel, want.cancel);
    EXPECT_EQ(save.back, want.back);
    EXPECT_EQ(save.name_column, want.name_column);
    EXPECT_EQ(drawn_file_dialog(DialogKind::ImportFile).accept, c.open_button);
    // The question before a file is written over speaks the language too.
    const char* replace = "%1 already exists.\nDo you want to replace it?";
    const QString asked = QCoreApplication::translate("QFileDialog", replace);
    if (std::string(c.language) == "en") EXPECT_EQ(asked, replace);
    else EXPECT_NE(asked, replace);

    // Back to English: the earlier translation is gone, not merely covered.
    ASSERT_TRUE(install_qt_translations("en"));
    EXPECT_EQ(drawn_buttons().yes, "&Yes");
    EXPECT_EQ(drawn_buttons().cancel, "Cancel");
    EXPECT_EQ(drawn_file_dialog(DialogKind::ExportFile).look_in, "Look in:");
}

INSTANTIATE_TEST_SUITE_P(
    EachLanguage, QtTranslations,
    ::testing::Values(
        Case{"sr",
             {"&Da", "&Ne", "U redu", QString::fromUtf8("Otkaži"), QString::fromUtf8("Sačuvaj")},
             {QString::fromUtf8("Traži u:"), "&Naziv fajla:", "Vrsta fajlova:", QString::fromUtf8("&Sačuvaj"),
              QString::fromUtf8("Otkaži"), "Nazad", "Naziv"},
             "&Otvori"},
        Case{"en",
             {"&Yes", "&No", "OK", "Cancel", "Save"},
             {"Look in:", "File &name:", "Files of type:", "&Save", "Cancel", "Back", "Name"},
             "&Open"},
        Case{"de_de",
             {"&Ja", "&Nein", "OK", "Abbrechen", "Speichern"},
             {"Suchen in:", "Datei&name:", "Dateien des Typs:", "S&peichern", "Abbrechen", QString::fromUtf8("Zurück"),
              "Name"},
             QString::fromUtf8("&Öffnen")},
        Case{"es_es",
             {QString::fromUtf8("&Sí"), "&No", "Aceptar", "Cancelar", "Guardar"},
             {"Ver en:", "&Nombre de fichero:", "Ficheros de tipo:", "&Guardar", "Cancelar", QString::fromUtf8("Atrás"),
              "Nombre"},
             "&Abrir"},
        Case{"zh_cn",
             {QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)"), QString::fromUtf8("确定"), QString::fromUtf8("取消"),
              QString::fromUtf8("保存")},
             {QString::fromUtf8("查找范围："), QString::fromUtf8("文件名称(&N)："), QString::fromUtf8("文件类型："),
              QString::fromUtf8("保存(&S)"), QString::fromUtf8("取消"), QString::fromUtf8("后退"), QString::fromUtf8("名称")},
             QString::fromUtf8("打开(&O)")}),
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
