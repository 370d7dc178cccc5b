// The main window in each of the five languages, as start-up applies them: its title and the
// ten tab captions are the table's (German and Chinese lack `tab_settings` and show the English
// caption), the two costing and the two KPI export buttons of the reports tab show one caption
// each, and the shared unexpected-error box keeps its call for the administrator where the
// language lacks the message.
//
// With TORVA_SCREENSHOT_DIR set, the window is also grabbed with each tab in front, one PNG
// per language and tab ("de_de_08_tab_reports.png"), for a look at clipped texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/i18n.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/main_window.h"
#include "plant/ui/reports_tab.h"
#include "scripted_dialogs.h"
#include "translation_expectations.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {

const char* const kTabKeys[] = {"tab_price_list", "tab_bom",          "tab_inventory", "tab_work_orders",
                                "tab_planner",    "tab_fg_inventory", "tab_backup",    "tab_reports",
                                "tab_inventory_report", "tab_settings"};

// The text the table's given rows hold for a key in `lang`: its own, else the English one.
QString given(const tt::TranslationExpectations& x, const std::string& key, const std::string& lang) {
    const auto& row = x.given_rows.at(key);
    auto it = row.find(lang);
    if (it == row.end()) it = row.find("en");
    return QString::fromStdString(it->second);
}

class TranslatedWindow : public ::testing::Test {
protected:
    void TearDown() override { set_language(DEFAULT_LANGUAGE); }
};

}  // namespace

TEST_F(TranslatedWindow, TitleTabCaptionsAndExportButtonsInEachLanguage) {
    const tt::TranslationExpectations x = tt::load_translation_expectations();
    const auto table = tt::compiled_translation_table();
    auto table_text = [&](const std::string& key, const std::string& lang) {
        const auto& texts = table.at(lang);
        return QString::fromStdString((texts.contains(key) ? texts : table.at("en")).at(key).get<std::string>());
    };
    const char* shots = std::getenv("TORVA_SCREENSHOT_DIR");
    for (const auto& [code, name] : supported_languages()) {
        SCOPED_TRACE(code);
        set_language(code);  // start-up applies TORVA_LANG lower-cased, so each code as it stands
        MainWindow w;
        EXPECT_EQ(w.windowTitle(), given(x, "app_title_clean", code));
        ASSERT_EQ(w.tab_widget->count(), 10);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(w.tab_widget->tabText(i), given(x, kTabKeys[i], code)) << kTabKeys[i];
        if (code == "de_de" || code == "zh_cn") EXPECT_EQ(w.tab_widget->tabText(9), QString::fromUtf8("⚙️ Settings"));
        // Every tab's captions fit the window's 1400 x 900, so it keeps its size in each language.
        EXPECT_LE(w.minimumSizeHint().width(), 1400);
        EXPECT_LE(w.minimumSizeHint().height(), 900);

        // One caption for both buttons of each export; Chinese shows the English one.
        const QString costing = table_text("reports_btn_export_costing", code);
        const QString kpi = table_text("reports_btn_export_kpi", code);
        EXPECT_EQ(w.reports_tab->export_costing_button()->text(), costing);
        EXPECT_EQ(w.reports_tab->costing_export_button()->text(), costing);
        EXPECT_EQ(w.reports_tab->export_kpi_button()->text(), kpi);
        EXPECT_EQ(w.reports_tab->kpi_export_button()->text(), kpi);
        if (code == "zh_cn") {
            EXPECT_EQ(costing, QString::fromUtf8("📤 Export Costing Excel"));
            EXPECT_EQ(kpi, QString::fromUtf8("📤 Export KPI Excel"));
        }

        if (shots) {
            QDir().mkpath(QString::fromUtf8(shots));
            w.show();
            for (int i = 0; i < 10; ++i) {
                w.tab_widget->setCurrentIndex(i);
                QApplication::processEvents();
                const QString file = QString("%1/%2_%3_%4.png")
                                         .arg(QString::fromUtf8(shots), QString::fromStdString(code))
                                         .arg(i + 1, 2, 10, QChar('0'))
                                         .arg(QString::fromUtf8(kTabKeys[i]));
                EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
            }
        }
    }
}

TEST_F(TranslatedWindow, UnexpectedErrorBoxWhereTheLanguageLacksTheMessage) {
    const std::runtime_error failure("disk I/O error");
    struct Case {
        const char* lang;
        const char* want;
    };
    // Serbian holds the message; the others show the shared box's fallback, with the call for
    // the administrator.
    const Case cases[] = {
        {"sr", "Nepredviđena greška:\ndisk I/O error\n\nKontaktiraj administratora."},
        {"en", "Nepredviđena greška:\ndisk I/O error\n\nKontaktiraj administratora."},
        {"zh_cn", "Nepredviđena greška:\ndisk I/O error\n\nKontaktiraj administratora."},
    };
    for (const Case& c : cases) {
        set_language(c.lang);
        tt::ScriptedDialogs dialogs;
        show_unexpected_error(nullptr, failure);
        ASSERT_EQ(dialogs.count(), 1) << c.lang;
        EXPECT_EQ(dialogs.last().title, QString::fromUtf8("Nepredviđena Greška")) << c.lang;
        EXPECT_EQ(dialogs.last().text, QString::fromUtf8(c.want)) << c.lang;
    }
}
