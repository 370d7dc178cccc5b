// The report scheduler dialog's e-mail settings over a real keyring: CTest runs this
// executable through support/run_with_keyring.sh (a D-Bus session of its own with an unlocked
// gnome-keyring-daemon in a temporary home). The case of a missing keyring runs outside it,
// in test_suite_report_scheduler_dialog.cpp.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "log_probe.h"
#include "report_scheduler_fixture.h"
#include "scripted_dialogs.h"
#include "suite/services/credential_store.h"
#include "suite/ui/dialogs/report_scheduler_dialog.h"
#include "suite_ui_support.h"

using namespace torva;
using namespace torva::suite;
namespace tt = torva::testing;
using tt::write_file;
namespace fs = std::filesystem;
using tt::ScriptedDialogs;

namespace {

// A keyring that refuses its first read, as a locked one does, and then serves.
class LockedAtFirstRead : public CredentialStore {
public:
    explicit LockedAtFirstRead(std::unique_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
    std::optional<std::string> load() override {
        if (!read_once_) {
            read_once_ = true;
            throw CredentialStoreError("the keyring is locked (test)");
        }
        return inner_->load();
    }
    void store(const std::string& password) override { inner_->store(password); }
    void clear() override { inner_->clear(); }

private:
    std::unique_ptr<CredentialStore> inner_;
    bool read_once_ = false;
};


class SchedulerDialogKeyring : public tt::KeyringSchedulerTest {
protected:
    void SetUp() override {
        KeyringSchedulerTest::SetUp();
        tt::add_account("pia", UserRole::PLANNER);
    }

    // A scheduler on the real keyring.
    std::unique_ptr<ReportScheduler> make_on_keyring() { return make(keyring_options()); }

    // No file of the test folder, no log line and no box holds the text.
    void expect_nowhere(const std::string& secret) {
        expect_in_no_file(secret);
        for (const auto& r : dialogs_.shown()) EXPECT_FALSE(r.text.contains(QString::fromStdString(secret)));
    }

    ScriptedDialogs dialogs_;
};

}  // namespace

TEST_F(SchedulerDialogKeyring, TheFieldsShowTheStoredSettingsAndAnEmptyPasswordKeepsTheStoredOne) {
    {
        auto first = make_on_keyring();
        first->save_email_settings(FieldMap{{"smtp_server", "mail.plant.test"},
                                            {"smtp_port", 2525},
                                            {"username", "reports@plant.test"},
                                            {"password", "Keyring-Secret1"},
                                            {"from_email", "noreply@plant.test"},
                                            {"use_tls", false}});
    }
    ASSERT_EQ(keyring_->load(), "Keyring-Secret1");

    // A new start: the dialog shows what was stored, never the password.
    auto s = make_on_keyring();
    ReportSchedulerDialog d(*s, tt::user_of("pia"));
    EXPECT_EQ(d.smtp_server()->text(), "mail.plant.test");
    EXPECT_EQ(d.smtp_port()->value(), 2525);
    EXPECT_EQ(d.email_username()->text(), "reports@plant.test");
    EXPECT_EQ(d.from_email()->text(), "noreply@plant.test");
    EXPECT_FALSE(d.use_tls()->isChecked());
    EXPECT_EQ(d.email_password()->text(), "");

    d.from_email()->setText("plant@plant.test");
    d.save_settings_button()->click();
    ASSERT_EQ(dialogs_.count(), 1) << dialogs_.describe();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success);
    EXPECT_EQ(dialogs_.last().text, "Email settings saved successfully.");
    EXPECT_EQ(keyring_->load(), "Keyring-Secret1");
    const FieldMap file = read_json(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
    EXPECT_EQ(file["email_settings"]["password"], "");
    EXPECT_EQ(file["email_settings"]["from_email"], "plant@plant.test");
    EXPECT_EQ(file["email_settings"]["username"], "reports@plant.test");
    expect_nowhere("Keyring-Secret1");
}

TEST_F(SchedulerDialogKeyring, ATypedPasswordReplacesTheStoredOneAndIsNeverWrittenOrLogged) {
    auto s = make_on_keyring();
    s->save_email_settings(FieldMap{{"username", "reports@plant.test"}, {"password", "Old-Secret2"}});
    ReportSchedulerDialog d(*s, tt::user_of("pia"));
    d.email_password()->setText("New-Secret3");
    d.save_email_settings();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success) << dialogs_.describe();
    EXPECT_EQ(keyring_->load(), "New-Secret3");
    EXPECT_EQ(d.email_password()->text(), "");
    EXPECT_EQ(read_json(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE)["email_settings"]["password"], "");
    expect_nowhere("Old-Secret2");
    expect_nowhere("New-Secret3");

    // The next dialog opens with the field empty again.
    ReportSchedulerDialog again(*s, tt::user_of("pia"));
    EXPECT_EQ(again.email_password()->text(), "");
    EXPECT_EQ(again.email_username()->text(), "reports@plant.test");
}

TEST_F(SchedulerDialogKeyring, APasswordTheSchedulerCouldNotReadAtItsStartIsKept) {
    // The keyring holds the password, but it could not be read when this scheduler started.
    keyring_->store("Earlier-Secret4");
    auto o = options();
    o.credentials = std::make_shared<LockedAtFirstRead>(make_smtp_password_store(tt::test_dir() / "config"));
    fs::create_directories(tt::test_dir() / "config");
    write_file(tt::test_dir() / REPORT_SCHEDULER_CONFIG_FILE,
               R"({"email_settings": {"username": "reports@plant.test", "password": ""}})");
    auto s = make(o);
    ReportSchedulerDialog d(*s, tt::user_of("pia"));
    EXPECT_EQ(d.email_username()->text(), "reports@plant.test");
    d.from_email()->setText("plant@plant.test");
    d.save_email_settings();
    EXPECT_EQ(dialogs_.last().kind, DialogKind::Success) << dialogs_.describe();
    EXPECT_EQ(keyring_->load(), "Earlier-Secret4");
    expect_nowhere("Earlier-Secret4");
}
