// The SMTP password in a real keyring: CTest runs this executable through
// support/run_with_keyring.sh, which gives it a D-Bus session of its own with an unlocked
// gnome-keyring-daemon in a temporary home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "report_scheduler_fixture.h"
#include "smtp_test_server.h"
#include "suite/services/credential_store.h"

namespace fs = std::filesystem;
using namespace torva::suite;
using torva::testing::read_file;
using torva::testing::SmtpTestServer;
using torva::testing::test_dir;

namespace {

using KeyringTest = torva::testing::KeyringSchedulerTest;

}  // namespace

TEST_F(KeyringTest, ThePasswordSurvivesARestartAndNoFileHoldsIt) {
    SmtpTestServer server(SmtpTestServer::Mode::StartTls);
    {
        auto s = make(keyring_options());
        s->save_email_settings(FieldMap{{"smtp_server", "localhost"},
                                        {"smtp_port", server.port()},
                                        {"username", SmtpTestServer::USER},
                                        {"password", SmtpTestServer::PASSWORD},
                                        {"from_email", "noreply@torvanel.test"},
                                        {"use_tls", true}});
    }
    EXPECT_EQ(keyring_->load(), SmtpTestServer::PASSWORD);
    expect_in_no_file(SmtpTestServer::PASSWORD);

    // A new scheduler logs in with the password from the keyring.
    auto o = keyring_options();
    o.smtp_ca_file = server.ca_file();
    auto s = make(o);
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
    check(*s);
    ASSERT_EQ(s->get_jobs().size(), 1u);
    EXPECT_EQ(s->get_jobs()[0].status, JOB_COMPLETED);
    EXPECT_EQ(server.messages().size(), 1u) << log_text();
    expect_in_no_file(SmtpTestServer::PASSWORD);
}

TEST_F(KeyringTest, APasswordOfAnOlderFileMovesIntoTheKeyring) {
    fs::create_directories(test_dir() / "config");
    std::ofstream(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << R"({"email_settings": {"username": "r@torvanel.test", "password": "old-Secret9"}})";
    auto s = make(keyring_options());
    EXPECT_EQ(keyring_->load(), "old-Secret9");
    expect_in_no_file("old-Secret9");
    EXPECT_EQ(log_text().find("Error"), std::string::npos) << log_text();
}

TEST_F(KeyringTest, SavingAnEmptyPasswordRemovesTheStoredOne) {
    auto s = make(keyring_options());
    s->save_email_settings(FieldMap{{"username", "r@torvanel.test"}, {"password", "Pass-1"}});
    EXPECT_EQ(keyring_->load(), "Pass-1");
    s->save_email_settings(FieldMap{{"password", ""}});
    EXPECT_EQ(keyring_->load(), std::nullopt);
}
