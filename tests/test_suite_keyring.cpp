// The SMTP password in a real keyring: CTest runs this executable through
// support/run_with_keyring.sh, which gives it a D-Bus session of its own with an unlocked
// gnome-keyring-daemon in a temporary home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QProcess>

#include "report_scheduler_copy.h"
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

// Another installation of the program in `folder`, on the same keyring: its report scheduler
// starts there (and, with a user, saves that user and `password` as its e-mail settings).
void run_installation(const fs::path& folder, const std::string& user = "", const std::string& password = "") {
    fs::create_directories(folder);
    QProcess peer;
    peer.setWorkingDirectory(QString::fromStdString(folder.string()));
    QStringList args;
    if (!user.empty()) args << "save" << QString::fromStdString(user);
    peer.start(QString::fromStdString((fs::path(TORVA_BIN_DIR) / "torva_report_scheduler_peer").string()), args);
    ASSERT_TRUE(peer.waitForStarted(10000));
    peer.write(QByteArray::fromStdString(password + "\n"));
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(30000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
}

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
                                        {"use_tls", true},
                                        {"ca_file", server.ca_file()}});
    }
    EXPECT_EQ(keyring_->load(), SmtpTestServer::PASSWORD);
    expect_in_no_file(SmtpTestServer::PASSWORD);

    // A new scheduler logs in with the password from the keyring.
    auto s = make(keyring_options());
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

TEST_F(KeyringTest, AnotherInstallationNeverTouchesThisOnesPasswordAndDefaultsNeverEraseIt) {
    SmtpTestServer server(SmtpTestServer::Mode::StartTls);
    auto configure = [&](ReportScheduler& s) {
        s.save_email_settings(FieldMap{{"smtp_server", "localhost"},
                                       {"smtp_port", server.port()},
                                       {"username", SmtpTestServer::USER},
                                       {"password", SmtpTestServer::PASSWORD},
                                       {"from_email", "noreply@torvanel.test"},
                                       {"ca_file", server.ca_file()}});
    };
    auto sends = [&](ReportScheduler& s) {
        only_enabled(s, "daily_production");
        due_every_check(s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
        const std::size_t before = server.messages().size();
        check(s);
        return s.get_jobs().front().status == JOB_COMPLETED && server.messages().size() == before + 1;
    };
    {
        auto a = make(keyring_options());
        configure(*a);
    }
    ASSERT_EQ(keyring_->load(), SmtpTestServer::PASSWORD);

    // A fresh copy in another folder starts (writing its default settings), then another one
    // saves a password of its own: this installation's item stays as it was.
    const fs::path b = test_dir() / "other" / "copy-b";
    const fs::path c = test_dir() / "other" / "copy-c";
    run_installation(b);
    EXPECT_TRUE(fs::exists(b / REPORT_SCHEDULER_CONFIG_FILE));
    run_installation(c, "c@torvanel.test", "C-Secret5");
    EXPECT_EQ(keyring_->load(), SmtpTestServer::PASSWORD);
    EXPECT_EQ(make_smtp_password_store(c / "config")->load(), "C-Secret5");
    EXPECT_EQ(make_smtp_password_store(b / "config")->load(), std::nullopt);
    EXPECT_EQ(shared_keyring_->load(), std::nullopt);
    {
        auto a = make(keyring_options());
        EXPECT_TRUE(sends(*a)) << log_text();
    }

    // This installation's settings file goes missing: the defaults written at the next start
    // leave the password in the keyring, and saving the settings again uses it.
    fs::remove(test_dir() / REPORT_SCHEDULER_CONFIG_FILE);
    {
        auto a = make(keyring_options());
        EXPECT_EQ(keyring_->load(), SmtpTestServer::PASSWORD);
        a->save_email_settings(FieldMap{{"smtp_server", "localhost"},
                                        {"smtp_port", server.port()},
                                        {"username", SmtpTestServer::USER},
                                        {"from_email", "noreply@torvanel.test"},
                                        {"ca_file", server.ca_file()}});
        EXPECT_TRUE(sends(*a)) << log_text();
    }
    EXPECT_EQ(make_smtp_password_store(c / "config")->load(), "C-Secret5");
    make_smtp_password_store(c / "config")->clear();
    expect_in_no_file(SmtpTestServer::PASSWORD);
    expect_in_no_file("C-Secret5");
}

// The installation folder copied elsewhere (or moved): the copy finds no password in its own
// keyring item, and its report's job says so without a login; the original still sends.
TEST_F(KeyringTest, ACopiedInstallationSaysItHasNoPasswordAndTriesNoLogin) {
    SmtpTestServer server(SmtpTestServer::Mode::StartTls);
    {
        auto a = make(keyring_options());
        a->save_email_settings(FieldMap{{"smtp_server", "localhost"},
                                        {"smtp_port", server.port()},
                                        {"username", SmtpTestServer::USER},
                                        {"password", SmtpTestServer::PASSWORD},
                                        {"from_email", "noreply@torvanel.test"},
                                        {"ca_file", server.ca_file()}});
        only_enabled(*a, "daily_production");
        TemplateChanges due;
        due.format = ReportFormat::CSV;
        due.recipients = std::vector<std::string>{"plant@torvanel.test"};
        due.next_run = std::optional<std::string>("2000-01-01T00:00:00");
        ASSERT_TRUE(a->update_template("daily_production", due));
    }
    const fs::path copy = test_dir() / "moved" / "installation";
    fs::create_directories(copy);
    fs::copy(test_dir() / "config", copy / "config", fs::copy_options::recursive);
    {
        torva::testing::SchedulerCopy moved(copy, std::nullopt);
        moved.status("await 1");
        EXPECT_EQ(moved.finish(), 0);
    }
    const FieldMap jobs = FieldMap::parse(read_file(copy / REPORT_JOBS_FILE));
    ASSERT_EQ(jobs.size(), 1u) << jobs.dump(2);
    EXPECT_EQ(jobs[0]["status"], JOB_FAILED);
    const std::string reason = jobs[0]["error_message"].get<std::string>();
    EXPECT_EQ(reason.rfind("Email not sent: no password for this installation in the keyring (its settings folder " +
                               fs::weakly_canonical(copy / "config").string(),
                           0),
              0u)
        << reason;
    EXPECT_EQ(server.connections(), 0u);

    auto a = make(keyring_options());
    check(*a);
    ASSERT_EQ(a->get_jobs().size(), 1u);
    EXPECT_EQ(a->get_jobs()[0].status, JOB_COMPLETED) << a->get_jobs()[0].error_message.value_or("");
    EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(KeyringTest, APasswordUnderTheOnceSharedItemIsFoundByTheInstallationThatStoredIt) {
    // The settings file and the keyring item as a copy from before the items were split left them.
    shared_keyring_->store("Shared-Secret6");
    fs::create_directories(test_dir() / "config");
    // With e-mail off (no user name) the shared item is left alone.
    std::ofstream(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << R"({"email_settings": {"username": "", "password": ""}, "last_updated": "2024-01-01T00:00:00"})";
    make(keyring_options()).reset();
    EXPECT_EQ(keyring_->load(), std::nullopt);
    std::ofstream(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << R"({"email_settings": {"username": "r@torvanel.test", "password": ""}, "last_updated": "2024-01-01T00:00:00"})";
    {
        auto s = make(keyring_options());
        // Copied into the installation's own item; the shared one stays for other old copies.
        EXPECT_EQ(keyring_->load(), "Shared-Secret6");
        EXPECT_EQ(shared_keyring_->load(), "Shared-Secret6");
        EXPECT_EQ(s->get_email_settings()["username"], "r@torvanel.test");
    }

    // A fresh installation never takes the shared item's password.
    const fs::path fresh = test_dir() / "other" / "fresh";
    run_installation(fresh);
    EXPECT_EQ(make_smtp_password_store(fresh / "config")->load(), std::nullopt);

    // The user removes the password: it stays removed, the shared item does not bring it back.
    {
        auto s = make(keyring_options());
        s->save_email_settings(FieldMap{{"password", ""}});
    }
    EXPECT_EQ(keyring_->load(), std::nullopt);
    {
        auto s = make(keyring_options());
        EXPECT_EQ(keyring_->load(), std::nullopt);
    }
    EXPECT_EQ(shared_keyring_->load(), "Shared-Secret6");
    expect_in_no_file("Shared-Secret6");
}

// The password is read from the keyring for every mail: removed there while the scheduler
// runs, the next mail tries no login; a save without a password does not bring it back; put
// back (or replaced) there, the next mail logs in with what the keyring holds now.
TEST_F(KeyringTest, EachMailReadsThePasswordTheKeyringHoldsAtThatMoment) {
    SmtpTestServer server(SmtpTestServer::Mode::StartTls);
    auto s = make(keyring_options());
    const FieldMap settings{{"smtp_server", "localhost"},       {"smtp_port", server.port()},
                            {"username", SmtpTestServer::USER}, {"from_email", "noreply@torvanel.test"},
                            {"ca_file", server.ca_file()}};
    FieldMap with_password = settings;
    with_password["password"] = SmtpTestServer::PASSWORD;
    s->save_email_settings(with_password);
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
    auto next_mail = [&] {
        advance(std::chrono::seconds(1));  // the latest job comes first
        check(*s);
        return s->get_jobs().front();
    };

    struct Step {
        std::string name;
        std::function<void()> change;
        bool sent;
        std::string reason;  // the start of the job's error when nothing was sent
        bool connects;
    };
    const std::vector<Step> steps = {
        {"the password in the keyring", [] {}, true, "", true},
        {"removed from the keyring", [&] { keyring_->clear(); }, false,
         "Email not sent: no password for this installation in the keyring", false},
        {"then the settings saved without a password", [&] { s->save_email_settings(settings); }, false,
         "Email not sent: no password for this installation in the keyring", false},
        {"a wrong one put into the keyring", [&] { keyring_->store("Wrong-Secret0"); }, false, "Email not sent: ",
         true},
        {"the right one put back", [&] { keyring_->store(SmtpTestServer::PASSWORD); }, true, "", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const std::size_t sent = server.messages().size();
        const std::size_t connections = server.connections();
        const ReportJob job = next_mail();
        EXPECT_EQ(job.status, step.sent ? JOB_COMPLETED : JOB_FAILED) << job.error_message.value_or("");
        EXPECT_EQ(server.messages().size(), sent + (step.sent ? 1 : 0));
        EXPECT_EQ(server.connections() > connections, step.connects);
        if (!step.sent) EXPECT_EQ(job.error_message.value_or("").rfind(step.reason, 0), 0u) << *job.error_message;
    }
    EXPECT_EQ(keyring_->load(), SmtpTestServer::PASSWORD);
    expect_in_no_file(SmtpTestServer::PASSWORD);
    expect_in_no_file("Wrong-Secret0");
}
