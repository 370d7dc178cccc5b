// The second shell's settings dialog and KPI calculator: defaults, reset, the settings map the
// main window logs and echoes, Cancel, the OEE figures and their colours, and how they draw.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>

#include <memory>

#include "log_probe.h"
#include "screenshots.h"
#include "scripted_dialogs.h"
#include "suite/ui/dialogs/settings_dialogs.h"
#include "suite/ui/main_window.h"
#include "suite_ui_support.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::ScriptedDialogs;

namespace {

// Collects the keys in the map's own iteration order, so a test can check the order of the keys
// and not only the pairs; an empty map gives an empty vector.
std::vector<std::string> keys_of(const FieldMap& map) {
    std::vector<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
    return out;
}

// Searches the menu bar for the entry titled "🛠️ Tools" that has a submenu and returns the first
// action in it whose text equals entry exactly, emoji included. It returns nullptr when there is
// no such menu or entry.
QAction* tools_action(QMainWindow& w, const QString& entry) {
    for (QAction* a : w.menuBar()->actions())
        if (a->text() == "🛠️ Tools" && a->menu())
            for (QAction* e : a->menu()->actions())
                if (e->text() == entry) return e;
    return nullptr;
}

// These are the values a fresh SettingsDialog reports, listed in the order its keys are expected
// to come out. The reset, the user who keeps nothing and the logged JSON are all checked against
// them.
const FieldMap DEFAULT_SETTINGS = {{"company_name", "Torva Manufacturing"},
                                   {"shift_hours", 8},
                                   {"timezone", "UTC"},
                                   {"oee_target", 85},
                                   {"quality_target", 98},
                                   {"efficiency_target", 90},
                                   {"auto_save", true},
                                   {"auto_save_interval", 5},
                                   {"backup_enabled", true}};

// The colour of a result label's style sheet ("... color: #28a745;").
QString style_color(const QLabel* label) {
    const QString style = label->styleSheet();
    const int at = style.indexOf("color: ");
    // The 7 added to the index skips the seven characters of "color: ", and the 7 taken is the
    // length of "#rrggbb". For "font-size: 16px; font-weight: bold; color: #28a745;" this yields
    // "#28a745". A sheet without that text yields an empty string, which no expected colour
    // equals.
    return at < 0 ? QString() : style.mid(at + 7, 7);
}

}  // namespace

// ---------------------------------------------------------------- settings

TEST(SuiteSettingsDialog, OpensWithTheDefaultsRangesAndButtons) {
    SettingsDialog d;
    EXPECT_EQ(d.windowTitle(), "⚙️ Application Settings");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.size(), QSize(500, 600));
    EXPECT_EQ(d.get_settings(), DEFAULT_SETTINGS);
    // Besides the equality above, this pins the order of the keys, which is the order the main
    // window's log line keeps.
    EXPECT_EQ(keys_of(d.get_settings()),
              (std::vector<std::string>{"company_name", "shift_hours", "timezone", "oee_target", "quality_target",
                                        "efficiency_target", "auto_save", "auto_save_interval", "backup_enabled"}));
    QStringList zones;
    for (int i = 0; i < d.timezone()->count(); ++i) zones << d.timezone()->itemText(i);
    EXPECT_EQ(zones, QStringList({"UTC", "UTC+1", "UTC+2", "UTC+3", "UTC-5", "UTC-8"}));
    // Each row is a spin box with its minimum, maximum and suffix. Shift hours has no suffix, the
    // three targets are percentages from 0 to 100, and the interval runs from 1 to 60 minutes.
    const std::tuple<QSpinBox*, int, int, QString> ranges[] = {{d.shift_hours(), 1, 24, ""},
                                                               {d.oee_target(), 0, 100, "%"},
                                                               {d.quality_target(), 0, 100, "%"},
                                                               {d.efficiency_target(), 0, 100, "%"},
                                                               {d.auto_save_interval(), 1, 60, " minutes"}};
    for (const auto& [box, low, high, suffix] : ranges) {
        EXPECT_EQ(box->minimum(), low);
        EXPECT_EQ(box->maximum(), high);
        EXPECT_EQ(box->suffix(), suffix);
    }
    EXPECT_EQ(d.auto_save()->text(), "Enable auto-save");
    EXPECT_EQ(d.backup_enabled()->text(), "Enable automatic backups");
    EXPECT_EQ(d.cancel_button()->text(), "❌ Cancel");
    EXPECT_EQ(d.reset_button()->text(), "🔄 Reset to Defaults");
    EXPECT_EQ(d.save_button()->text(), "💾 Save Settings");
    EXPECT_TRUE(d.save_button()->isDefault());
}

TEST(SuiteSettingsDialog, ResetAfterChangesRestoresEveryFieldAndSaysSo) {
    ScriptedDialogs dialogs;
    SettingsDialog d;
    // All nine fields are moved off their defaults, so the reset below is shown to restore each of
    // them, not only some.
    d.company_name()->setText("Other Works");
    d.shift_hours()->setValue(12);
    d.timezone()->setCurrentText("UTC-8");
    d.oee_target()->setValue(60);
    d.quality_target()->setValue(50);
    d.efficiency_target()->setValue(40);
    d.auto_save()->setChecked(false);
    d.auto_save_interval()->setValue(30);
    d.backup_enabled()->setChecked(false);
    // Reading the map before the reset proves the edits reached get_settings. Without it, the
    // equality after the reset could pass only because nothing had changed.
    const FieldMap changed = d.get_settings();
    EXPECT_EQ(changed["company_name"], "Other Works");
    EXPECT_EQ(changed["timezone"], "UTC-8");
    EXPECT_EQ(changed["auto_save"], false);

    d.reset_button()->click();
    EXPECT_EQ(d.get_settings(), DEFAULT_SETTINGS);
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs.last().title, "Reset Complete");
    EXPECT_EQ(dialogs.last().text, "All settings have been reset to default values.");
}

TEST(SuiteSettingsDialog, TheButtonsCloseAsRejectedAndAccepted) {
    SettingsDialog cancelled;
    // Cancel ends the dialog as Rejected and Save as Accepted. The scripted answers further down
    // return this result to whoever opened the dialog.
    cancelled.cancel_button()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    SettingsDialog saved;
    saved.save_button()->click();
    EXPECT_EQ(saved.result(), QDialog::Accepted);
}

class SuiteToolsMenu : public ::testing::Test {
protected:
    // Each test starts logged in as a planner. The queued answer handles the login dialog the
    // window opens while it is being built. The shown list is then cleared, so counts cover only
    // the test's own boxes.
    void SetUp() override {
        tt::add_account("pia", torva::suite::UserRole::PLANNER);
        dialogs_.dialog(tt::log_in_as("pia"));
        window_ = std::make_unique<MainWindow>();
        ASSERT_TRUE(window_->is_logged_in()) << dialogs_.describe();
        dialogs_.clear_shown();
    }

    // Members are destroyed in reverse order, so the window goes before the scripted dialogs and
    // the short login delay it was built under.
    tt::ShortLoginDelay delay_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(SuiteToolsMenu, CancelledSettingsGiveTheWindowNoMapAndNoBox) {
    // The answer edits a field before cancelling, so a window that kept the fields regardless of
    // the result would log "Changed Co". A failed cast returns Rejected, so a wrong dialog type
    // fails the expectation instead of crashing.
    dialogs_.dialog([](QDialog& d) {
        auto* settings = dynamic_cast<SettingsDialog*>(&d);
        EXPECT_NE(settings, nullptr);
        if (!settings) return int(QDialog::Rejected);
        settings->company_name()->setText("Changed Co");
        settings->cancel_button()->click();
        return d.result();
    });
    tools_action(*window_, "⚙️ Settings")->trigger();
    // The one box counted is the settings dialog itself; no success or warning follows a cancel.
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Dialog);
    EXPECT_EQ(dialogs_.last().title, "⚙️ Application Settings");
    EXPECT_TRUE(tt::log_lines_with("Settings updated").empty());
}

TEST_F(SuiteToolsMenu, AcceptedSettingsAreLoggedInKeyOrderAndEchoed) {
    const auto fill_and_save = [](QDialog& d) {
        auto* settings = dynamic_cast<SettingsDialog*>(&d);
        if (!settings) return int(QDialog::Rejected);
        settings->company_name()->setText("Torva Works");
        settings->shift_hours()->setValue(10);
        settings->oee_target()->setValue(80);
        settings->auto_save()->setChecked(false);
        settings->save_button()->click();
        return d.result();
    };
    // The same answer is queued twice because the planner's trigger still opens the dialog and
    // uses up one answer.
    dialogs_.dialog(fill_and_save).dialog(fill_and_save);
    // The planner of the fixture may not change settings.
    tools_action(*window_, "⚙️ Settings")->trigger();
    // The two boxes are the settings dialog the planner filled and saved, then the warning that
    // refuses it.
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Warning);
    EXPECT_EQ(dialogs_.last().title, "Access Denied");
    EXPECT_TRUE(tt::log_lines_with("Settings updated: ").empty());

    // This makes the logged-in user an admin in the user manager. The next trigger then passes the
    // check without a new login.
    ASSERT_TRUE(get_user_manager().update_user(window_->current_user()->id, {{"role", "Admin"}}));
    dialogs_.clear_shown();
    tools_action(*window_, "⚙️ Settings")->trigger();
    ASSERT_EQ(dialogs_.count(), 2) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().title, "Settings Kept");
    EXPECT_EQ(dialogs_.last().text,
              "These settings are kept for this session: the settings dialog shows them until the program ends. "
              "They are not saved to a file, and no view uses them yet.\n\nCompany: Torva Works\nShift Hours: 10\n"
              "OEE Target: 80%\nAuto-save: Disabled");
    tt::screenshot_box(dialogs_.last(), "suite_settings_kept");
    // What the box says holds: the dialog opens again with the kept values, until they change.
    FieldMap reopened;
    // The third answer only reads the fields and cancels, so what it sees comes from the settings
    // the window kept, not from anything typed in this opening.
    dialogs_.dialog([&](QDialog& d) {
        auto* settings = dynamic_cast<SettingsDialog*>(&d);
        if (settings) reopened = settings->get_settings();
        return int(QDialog::Rejected);
    });
    tools_action(*window_, "⚙️ Settings")->trigger();
    EXPECT_EQ(reopened.value("company_name", ""), "Torva Works");
    EXPECT_EQ(reopened.value("shift_hours", 0), 10);
    EXPECT_EQ(reopened.value("oee_target", 0), 80);
    EXPECT_EQ(reopened.value("auto_save", true), false);
    ASSERT_TRUE(window_->session_settings());
    EXPECT_EQ(*window_->session_settings(), reopened);
    // Only the admin's save logs a line; the planner's refused attempt left none. The JSON keeps
    // the dialog's key order. Fields left alone (timezone, quality and efficiency targets,
    // interval, backup) keep their defaults.
    const auto lines = tt::log_lines_with("Settings updated: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"(Settings updated: {"company_name":"Torva Works","shift_hours":10,"timezone":"UTC",)"
                            R"("oee_target":80,"quality_target":98,"efficiency_target":90,"auto_save":false,)"
                            R"("auto_save_interval":5,"backup_enabled":true})"),
              std::string::npos)
        << lines[0];
}

// A user who may not change settings keeps none: the dialog opens with the defaults again.
TEST_F(SuiteToolsMenu, TheSettingsOpenWithTheDefaultsAgainAndTheCalculatorRuns) {
    // There are two openings, and each checks the defaults before saving a new company name; round
    // is captured by value for the failure message. Because the planner's first save is refused,
    // the second opening still sees the defaults.
    for (int round = 0; round < 2; ++round)
        dialogs_.dialog([round](QDialog& d) {
            auto* settings = dynamic_cast<SettingsDialog*>(&d);
            if (!settings) return int(QDialog::Rejected);
            EXPECT_EQ(settings->get_settings(), DEFAULT_SETTINGS) << "opening " << round;
            settings->company_name()->setText("Kept Nowhere");
            settings->save_button()->click();
            return d.result();
        });
    tools_action(*window_, "⚙️ Settings")->trigger();
    tools_action(*window_, "⚙️ Settings")->trigger();

    // A third answer closes the calculator through its Close button. all_answers_used then proves
    // that both settings openings and this one each used their answer.
    dialogs_.dialog([](QDialog& d) {
        auto* kpi = dynamic_cast<KPICalculatorDialog*>(&d);
        EXPECT_NE(kpi, nullptr);
        if (kpi) kpi->close_button()->click();
        return d.result();
    });
    tools_action(*window_, "📊 KPI Calculator")->trigger();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Dialog);
    EXPECT_EQ(dialogs_.last().title, "📊 KPI Calculator");
    EXPECT_TRUE(dialogs_.all_answers_used());
}

// ---------------------------------------------------------------- KPI calculator

TEST(SuiteKpiCalculator, TheDefaultsShowTheirFiguresInGreen) {
    // At the defaults, availability is green, performance teal and quality amber. The OEE label
    // uses a 16px font, while availability shows the 14px one of the other labels.
    KPICalculatorDialog d;
    EXPECT_EQ(d.windowTitle(), "📊 KPI Calculator");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.size(), QSize(400, 500));
    EXPECT_TRUE(d.calculate_button()->isDefault());
    EXPECT_EQ(d.planned_time()->suffix(), " minutes");
    EXPECT_EQ(d.planned_time()->maximum(), 10000);
    EXPECT_EQ(d.good_units()->maximum(), 100000);
    EXPECT_EQ(d.availability_label()->text(), "93.8%");
    EXPECT_EQ(d.performance_label()->text(), "95.0%");
    EXPECT_EQ(d.quality_label()->text(), "96.8%");
    // 86.25 exactly: the tie goes to the even digit.
    EXPECT_EQ(d.figures().oee, 86.25);
    EXPECT_EQ(d.oee_label()->text(), "86.2%");
    EXPECT_EQ(style_color(d.oee_label()), "#28a745");
    EXPECT_EQ(d.oee_label()->styleSheet(), "font-size: 16px; font-weight: bold; color: #28a745;");
    EXPECT_EQ(d.availability_label()->styleSheet(), "font-size: 14px; font-weight: bold; color: #28a745;");
    EXPECT_EQ(style_color(d.performance_label()), "#17a2b8");
    EXPECT_EQ(style_color(d.quality_label()), "#ffc107");
}

TEST(SuiteKpiCalculator, TheFiguresFollowTheInputsOnlyWhenCalculated) {
    // Each case sets all five inputs and then clicks once. Availability is actual over planned
    // time, performance is actual over planned units, quality is good over actual units, and OEE
    // is their product, each shown with one decimal. For "exactly 85", 85/100 × 100/100 × 100/100
    // gives 85.0%, which is still green; 70.0% is amber and 0.0% red. A zero denominator gives
    // 0.0% instead of failing. Nothing is capped: 120 good of 100 gives 120.0%, and 10000 minutes
    // of 1 planned gives 1,000,000.0% with group separators.
    struct Case {
        const char* what;
        int planned_time, actual_time, planned_units, actual_units, good_units;
        const char *availability, *performance, *quality, *oee, *color;
    };
    const Case cases[] = {
        {"planned time 0", 0, 450, 1000, 950, 920, "0.0%", "95.0%", "96.8%", "0.0%", "#dc3545"},
        {"actual units 0", 480, 450, 1000, 0, 0, "93.8%", "0.0%", "0.0%", "0.0%", "#dc3545"},
        {"planned units 0", 480, 480, 0, 10, 10, "100.0%", "0.0%", "100.0%", "0.0%", "#dc3545"},
        {"good above actual", 100, 100, 100, 100, 120, "100.0%", "100.0%", "120.0%", "120.0%", "#28a745"},
        {"exactly 85", 100, 85, 100, 100, 100, "85.0%", "100.0%", "100.0%", "85.0%", "#28a745"},
        {"exactly 70", 100, 70, 100, 100, 100, "70.0%", "100.0%", "100.0%", "70.0%", "#ffc107"},
        // Shown as 85.0 but below 85: the colour follows the value.
        {"just below 85", 10000, 8496, 100, 100, 100, "85.0%", "100.0%", "100.0%", "85.0%", "#ffc107"},
        {"above plan, grouped", 1, 10000, 1, 1, 1, "1,000,000.0%", "100.0%", "100.0%", "1,000,000.0%", "#28a745"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog per case means each one starts from the defaults, which the check before
        // the click relies on.
        KPICalculatorDialog d;
        d.planned_time()->setValue(c.planned_time);
        d.actual_time()->setValue(c.actual_time);
        d.planned_units()->setValue(c.planned_units);
        d.actual_units()->setValue(c.actual_units);
        d.good_units()->setValue(c.good_units);
        EXPECT_EQ(d.oee_label()->text(), "86.2%");  // not before the button
        d.calculate_button()->click();
        EXPECT_EQ(d.availability_label()->text(), c.availability);
        EXPECT_EQ(d.performance_label()->text(), c.performance);
        EXPECT_EQ(d.quality_label()->text(), c.quality);
        EXPECT_EQ(d.oee_label()->text(), c.oee);
        EXPECT_EQ(style_color(d.oee_label()), c.color);
    }
    KPICalculatorDialog d;
    // Close ends the calculator as Accepted, unlike the settings dialog's Cancel.
    d.close_button()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// ---------------------------------------------------------------- how they draw

namespace {

// Pixels of the widget's area inside the grabbed image that satisfy `wanted`.
template <class Wanted>
int pixels_in(const QImage& image, const QWidget* grabbed, const QWidget* part, Wanted&& wanted) {
    // This is the part's rectangle in the grabbed widget's logical coordinates. mapTo walks the
    // parent chain, so part must lie inside grabbed.
    const QRect r(part->mapTo(grabbed, QPoint(0, 0)), part->size());
    const qreal ratio = image.devicePixelRatio();
    int n = 0;
    // One image pixel is sampled per logical pixel, scaled by the device pixel ratio. At a ratio
    // of 2, logical point (10, 5) reads image pixel (20, 10). Each true result from wanted adds 1.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += wanted(QColor(image.pixel(int(x * ratio), int(y * ratio))));
    return n;
}

// #28a745 is RGB (40, 167, 69). The bounds accept it and its antialiased shades, while rejecting
// amber (red far above 90) and dark grey (green under 130).
bool green_28a745(const QColor& c) { return c.green() > 130 && c.red() < 90 && c.blue() < 110 && c.green() - c.red() > 60; }
// #ffc107 is RGB (255, 193, 7). This test needs red above 200 and the green one red below 90, so
// no pixel counts for both.
bool amber_ffc107(const QColor& c) { return c.red() > 200 && c.green() > 150 && c.blue() < 80; }
// QColor lightness runs from 0 to 255; this counts pixels under 100, as dark text strokes are.
bool dark(const QColor& c) { return c.lightness() < 100; }

}  // namespace

TEST(SuiteKpiCalculator, DrawsTheOeeInItsColour) {
    KPICalculatorDialog d;
    d.show();
    QImage image = d.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Requiring more than 10 pixels leaves room for stray antialiasing, and zero amber pixels show
    // the colour is not mixed.
    EXPECT_GT(pixels_in(image, &d, d.oee_label(), green_28a745), 10);
    EXPECT_EQ(pixels_in(image, &d, d.oee_label(), amber_ffc107), 0);

    d.actual_time()->setValue(400);  // an OEE of 76.7: amber
    d.calculate_button()->click();
    // A grab is a snapshot, so the image is taken again after the click to see the new colour.
    image = d.grab().toImage();
    EXPECT_GT(pixels_in(image, &d, d.oee_label(), amber_ffc107), 10);
    EXPECT_EQ(pixels_in(image, &d, d.oee_label(), green_28a745), 0);
}

TEST(SuiteSettingsDialog, Draws) {
    SettingsDialog d;
    d.show();
    const QImage image = d.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Dividing by the device pixel ratio gives the logical size, so this check also holds on
    // high-density screens.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(500, 600));
    // The texts of the fields and buttons are drawn.
    EXPECT_GT(pixels_in(image, &d, d.company_name(), dark), 20);
    EXPECT_GT(pixels_in(image, &d, d.save_button(), dark), 20);
}
