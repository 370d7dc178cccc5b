// Numbers in the workbooks of the real working program, started as its users start it: under
// the comma-decimal locale of LANG=sr_RS.UTF-8, which Qt's application takes for every locale
// category when it is made, its price list export still writes a "." in every number.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <filesystem>
#include <regex>
#include <string>

#include "plant/store/constants.h"
#include "plant/store/database.h"
#include "comma_locale.h"
#include "program_run.h"
#include "seed.h"
#include "test_env.h"
#include "workbook_files.h"
#include "xlsx/workbook.h"

namespace fs = std::filesystem;
using namespace torva;
namespace tt = torva::testing;

TEST(ExcelLocale, TheProgramStartedUnderACommaLocaleWritesAPointInEveryNumberOfItsPriceList) {
    const auto locale = tt::comma_locale_name();
    // Without a comma-decimal locale on the machine, the run could not show a "." surviving one,
    // so the test is skipped.
    if (!locale) GTEST_SKIP() << tt::kNoCommaLocale;
    const fs::path dir = tt::test_dir() / "app";
    fs::create_directories(dir);
    fs::copy_file(fs::path(TORVA_BIN_DIR) / "torva_clean", dir / "torva_clean");
    {
        // The braces end the seed and the database object before the program is started on the
        // same database file beside its copy.
        plant::Database db((dir / "torva_clean.db").string());
        tt::PlantSeed seed(db);
        const std::string steel = seed.material("M00001", "Čelik");
        const std::string paint = seed.material("M00002", "Boja");
        seed.price(steel, 12345.67, "2025-01-01");
        // Steel gets a current price and one closed at 2024-12-31, so the export is expected to
        // hold three price rows.
        seed.price(steel, 1234.5, "2024-01-01", "2024-12-31");
        seed.price(paint, 0.75, "2025-02-01");
    }
    const fs::path exported = tt::test_dir() / "cenovnik.xlsx";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL and LC_NUMERIC would take precedence over LANG, so they are removed and LANG alone
    // chooses the comma locale.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANGUAGE", "TORVA_CURRENCY"}) env.remove(name);
    env.insert("LANG", QString::fromStdString(*locale));
    env.insert("TORVA_LANG", "sr");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The preloaded library gets the tab, the button to press and the target file through the
    // TORVA_DRIVE_ variables.
    env.insert("LD_PRELOAD", QString(TORVA_BIN_DIR) + "/libtorva_program_driver.so");
    env.insert("TORVA_DRIVE_TAB", "torva::plant::PriceListTab");
    env.insert("TORVA_DRIVE_BUTTON", "Export");
    env.insert("TORVA_DRIVE_FILE", QString::fromStdString(exported.string()));
    const tt::ProgramRun program = tt::run_until_ended(QString::fromStdString((dir / "torva_clean").string()),
                                                       QString::fromStdString(tt::test_dir().string()), env);
    const std::string out = program.out.toStdString();
    ASSERT_TRUE(program.finished) << "the program did not finish the export: " << out;
    EXPECT_EQ(program.exit_code, 0) << out << program.err.toStdString();
    EXPECT_NE(out.find("BOX: Cenovnik je izvezen u:"), std::string::npos) << out;

    const std::string xml = tt::zip_entry(exported, "xl/worksheets/sheet1.xml");
    ASSERT_FALSE(xml.empty()) << out;
    const std::regex value("<v>([^<]*)</v>");
    int numbers = 0;
    // Each <v> value must be digits with an optional "." fraction and exponent, so "12345,67"
    // fails the match while "12345.67" passes.
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), value); it != std::sregex_iterator(); ++it, ++numbers) {
        const std::string v = (*it)[1];
        EXPECT_TRUE(std::regex_match(v, std::regex("-?[0-9]+(\\.[0-9]+)?(E[-+]?[0-9]+)?"))) << v;
    }
    // Exactly three values are expected, one for each seeded price.
    EXPECT_EQ(numbers, 3);
    EXPECT_NE(xml.find("<v>12345.67</v>"), std::string::npos) << xml;
    // The workbook reader must also turn each text back into the same number, in the order
    // 12345.67, 1234.5, 0.75.
    const xlsx::Sheet sheet = xlsx::read_first_sheet(exported.string());
    ASSERT_EQ(sheet.rows.size(), 3u);
    EXPECT_EQ(sheet.cell(sheet.rows[0], "cena"), xlsx::Cell::number(12345.67));
    EXPECT_EQ(sheet.cell(sheet.rows[1], "cena"), xlsx::Cell::number(1234.5));
    EXPECT_EQ(sheet.cell(sheet.rows[2], "cena"), xlsx::Cell::number(0.75));
}
