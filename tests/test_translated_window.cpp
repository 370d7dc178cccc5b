// The main window in each of the five languages, as start-up applies them: its title and the
// ten tab captions are the table's (German and Chinese lack `tab_settings` and show the English
// caption), the two costing and the two KPI export buttons of the reports tab show one caption
// each, and the shared unexpected-error box keeps its call for the administrator where the
// language lacks the message. With a month of data in the database, every tab fits the window's
// 1400 x 900 in each language: the window keeps its size, the tab bar shows every caption and
// every control can be reached.
//
// With TORVA_SCREENSHOT_DIR set, the window is also grabbed with each tab in front, one PNG
// per language and tab ("de_de_08_tab_reports.png"), for a look at clipped texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QAbstractItemDelegate>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "plant/store/database.h"
#include "plant/ui/failure_reporter.h"
#include "plant/ui/fg_inventory_tab.h"
#include "plant/ui/main_window.h"
#include "plant/ui/reports_tab.h"
#include "plant/services/work_orders.h"
#include "plant/ui/dialogs/bom_dialogs.h"
#include "plant/ui/dialogs/fg_inventory_dialogs.h"
#include "plant/ui/dialogs/inventory_dialogs.h"
#include "plant/ui/dialogs/price_dialogs.h"
#include "plant/ui/dialogs/work_order_dialogs.h"
#include "reachable_controls.h"
#include "scripted_dialogs.h"
#include "seed.h"
#include "translation_expectations.h"
#include "widgets/qt_text.h"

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

    // A month of work in the program's own database, so that every table, selector and summary
    // of the window has content: materials with prices and stock, products with BOMs, open and
    // completed orders on a plant's line, this month's period costs and its receipts.
    static void seed_a_working_month() {
        tt::PlantSeed seed(get_database());
        const QDate today = QDate::currentDate();
        const std::string day = today.toString("yyyy-MM-dd").toStdString();
        // One long name of each kind (some 300 characters), as planners do write them.
        std::string long_name;
        while (long_name.size() < 300) long_name += "Kancelarijska stolica sa podesivim naslonom i točkićima ";
        seed.production_plant("P9", long_name);
        const std::string plant = seed.production_plant("P1", "Pogon Jug - montaža i završna obrada");
        const std::string line = seed.production_line(plant, "L1", "Linija za sklapanje kancelarijskog nameštaja");
        std::vector<std::string> materials;
        for (int i = 1; i <= 6; ++i) {
            const std::string code = "M0000" + std::to_string(i);
            const std::string id = seed.material(code, "Čelični profil 40x40x2 mm, pocinkovan, dužina 6 m, tip " + std::to_string(i));
            seed.price(id, 1234.5 * i, "2020-01-01");
            seed.stock(id, 250.0 * i, 10.0, 50.0, 5000.0);
            seed.layer(id, 250.0 * i, 1234.5 * i, "2020-01-02");
            materials.push_back(id);
        }
        for (int p = 1; p <= 3; ++p) {
            const std::string code = "FG0000" + std::to_string(p);
            // The first product, the one the test selects, has the long name.
            const std::string id =
                seed.product(code, p == 1 ? long_name : "Kancelarijska stolica sa podesivim naslonom, model " + std::to_string(p));
            seed.price(id, 98765.43 * p, "2020-01-01");
            seed.stock(id, 12.0 * p, 0.0, 20.0, 30.0);
            const std::string version = seed.version(code, "1.0");
            for (const std::string& m : materials) seed.line(version, code, m, 2.5);
            seed.order({.product_code = code, .quantity = 40, .bom_version_id = version, .due_date = day,
                        .plant_id = plant, .line_id = line});
            seed.order({.product_code = code, .quantity = 15, .status = "Released", .bom_version_id = version,
                        .due_date = day, .plant_id = plant, .line_id = line});
            for (int r = 1; r <= 3; ++r) {
                const std::string wo = seed.order({.product_code = code, .quantity = 10, .status = "Completed",
                                                   .bom_version_id = version, .due_date = day, .qty_finished = 10,
                                                   .plant_id = plant, .line_id = line, .actual_start_date = day,
                                                   .actual_end_date = day});
                seed.receipt({.wo_id = wo, .product_code = code, .qty_produced = 10, .material_cost = 123456.78,
                              .unit_cost = 13579.24, .overhead_cost = 9876.5, .labor_cost = 2345.67,
                              .production_date = day});
            }
        }
        seed.period(today.year(), today.month(), 1234567.89, 987654.32, "Redovan mesec");
        seed.period(today.addMonths(-1).year(), today.addMonths(-1).month(), 1000000.0, 900000.0);
    }
};

}  // namespace

TEST_F(TranslatedWindow, TitleTabCaptionsAndExportButtonsInEachLanguage) {
    const tt::TranslationExpectations x = tt::load_translation_expectations();
    const auto table = tt::compiled_translation_table();
    auto table_text = [&](const std::string& key, const std::string& lang) {
        const auto& texts = table.at(lang);
        return QString::fromStdString((texts.contains(key) ? texts : table.at("en")).at(key).get<std::string>());
    };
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
    }
}

TEST_F(TranslatedWindow, EveryTabFitsTheWindowWithItsDataInEachLanguage) {
    seed_a_working_month();
    const char* shots = std::getenv("TORVA_SCREENSHOT_DIR");
    if (shots) QDir().mkpath(QString::fromUtf8(shots));
    for (const auto& [code, name] : supported_languages()) {
        SCOPED_TRACE(code);
        set_language(code);
        MainWindow w;
        tt::show_at_size(&w);
        EXPECT_TRUE(tt::hidden_tabs(w.tab_widget).isEmpty()) << tt::hidden_tabs(w.tab_widget).join(", ").toStdString();
        // Every tab in front in turn; the finished-goods tab once more with a product chosen,
        // which fills its cost table and the summary line.
        struct Shot {
            int tab;
            QString name;
        };
        std::vector<Shot> shown;
        for (int i = 0; i < 10; ++i) shown.push_back({i, QString::fromUtf8(kTabKeys[i])});
        shown.insert(shown.begin() + 6, {5, "tab_fg_inventory_selected"});
        for (const Shot& s : shown) {
            SCOPED_TRACE(s.name.toStdString());
            w.tab_widget->setCurrentIndex(s.tab);
            if (s.name == "tab_fg_inventory_selected") {
                FGInventoryTab& fg = *w.fg_inventory_tab;
                fg.table()->selectRow(0);
                ASSERT_GT(fg.costing_model().rowCount(), 0);
                ASSERT_NE(fg.summary_label()->text(), tq("fg_inventory_summary_default", "Izaberi proizvod za prikaz detalja"));
            }
            const QStringList faults = tt::layout_faults(&w);
            EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
            // What the tab shows side by side fits its width: a tab scrolls only downwards.
            QWidget* page = w.tab_widget->currentWidget();
            EXPECT_LE(page->minimumSizeHint().width(), w.tab_widget->width()) << page->metaObject()->className();
            if (shots) {
                const QString file = QString("%1/%2_%3_%4.png")
                                         .arg(QString::fromUtf8(shots), QString::fromStdString(code))
                                         .arg(s.tab + 1, 2, 10, QChar('0'))
                                         .arg(s.name);
                EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
            }
        }
        // The indicators read whole: no name or value is cut or wrapped in its column.
        const QTableView* kpis = w.reports_tab->kpi_table();
        ASSERT_GT(kpis->model()->rowCount(), 0);
        QStyleOptionViewItem option;
        option.initFrom(kpis);
        option.font = kpis->font();
        for (int c = 0; c + 1 < kpis->model()->columnCount(); ++c)
            for (int r = 0; r < kpis->model()->rowCount(); ++r) {
                const QModelIndex cell = kpis->model()->index(r, c);
                EXPECT_GE(kpis->columnWidth(c), kpis->itemDelegate()->sizeHint(option, cell).width())
                    << "KPI column " << c << ": " << cell.data().toString().toStdString();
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

TEST_F(TranslatedWindow, TheDialogsCancelAndSaveSpeakTheWindowsLanguage) {
    const auto table = tt::compiled_translation_table();
    const QString cancel_sr = QString::fromUtf8("Otkaži");
    const QString save_sr = QString::fromUtf8("💾 Sačuvaj");
    Database& db = get_database();
    for (const auto& [code, name] : supported_languages()) {
        SCOPED_TRACE(code);
        set_language(code);
        const QString cancel = QString::fromStdString(table.at(code).at("button_cancel").get<std::string>());
        const QString save = QString::fromStdString(table.at(code).at("button_save").get<std::string>());
        if (code == "de_de") {
            EXPECT_EQ(cancel, "Abbrechen");
            EXPECT_EQ(save, QString::fromUtf8("💾 Speichern"));
        }
        if (code != "en") {
            EXPECT_NE(cancel, "Cancel");
        }
        if (code != "sr") {
            EXPECT_NE(save, save_sr);
        }
        WorkOrderService orders(db);
        std::vector<std::unique_ptr<QDialog>> dialogs;
        dialogs.push_back(std::make_unique<AddPriceDialog>(db));
        dialogs.push_back(std::make_unique<CreateBOMVersionDialog>(db));
        dialogs.push_back(std::make_unique<AddMaterialDialog>(db));
        dialogs.push_back(std::make_unique<AddFGDialog>(db));
        dialogs.push_back(std::make_unique<CreateWorkOrderDialog>(orders));
        for (const auto& dialog : dialogs) {
            SCOPED_TRACE(dialog->metaObject()->className());
            QStringList texts;
            for (const QPushButton* b : dialog->findChildren<QPushButton*>()) texts << b->text();
            EXPECT_TRUE(texts.contains(cancel)) << texts.join(" | ").toStdString();
            EXPECT_TRUE(texts.contains(save)) << texts.join(" | ").toStdString();
            if (code != "sr") {
                EXPECT_FALSE(texts.contains(cancel_sr));
            }
        }
    }
}
