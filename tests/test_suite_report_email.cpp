// Report e-mails against a real local SMTP server (aiosmtpd, STARTTLS with a self-signed
// certificate, a login): what arrives, and every way a send must fail with nothing sent and
// the job still completed.
#include <gtest/gtest.h>

#include <QByteArray>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "report_scheduler_fixture.h"
#include "smtp_test_server.h"
#include "suite/services/mime_message.h"
#include "suite/services/smtp_client.h"

namespace fs = std::filesystem;
using namespace torva::suite;
using torva::testing::free_loopback_port;
using torva::testing::read_file;
using torva::testing::SmtpTestServer;
using torva::testing::test_dir;

namespace {

// One server of each kind per test process.
SmtpTestServer& tls_server() {
    static auto server = std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::StartTls);
    return *server;
}
SmtpTestServer& plain_server() {
    static auto server = std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::Plain);
    return *server;
}

std::string header(const std::string& message, const std::string& name) {
    std::smatch m;
    if (std::regex_search(message, m, std::regex("(^|\r\n)" + name + ": ([^\r\n]*)"))) return m[2];
    return {};
}

struct Mail {
    std::string settings_server = "localhost";
    int port = 0;
    bool use_tls = true;
    std::string password = SmtpTestServer::PASSWORD;
    std::string from = "noreply@torvanel.test";
    std::vector<std::string> recipients = {"plant@torvanel.test", "boss@torvanel.test"};
};

class ReportEmailTest : public torva::testing::SchedulerTest {
protected:
    // A scheduler whose daily report (CSV) goes out at the next check with these settings.
    std::unique_ptr<ReportScheduler> scheduler_for(const Mail& mail, const std::string& ca_file) {
        auto o = options();
        o.smtp_ca_file = ca_file;
        auto s = make(o);
        only_enabled(*s, "daily_production");
        due_every_check(*s, "daily_production", ReportFormat::CSV, mail.recipients);
        s->save_email_settings(FieldMap{{"smtp_server", mail.settings_server},
                                        {"smtp_port", mail.port},
                                        {"username", SmtpTestServer::USER},
                                        {"password", mail.password},
                                        {"from_email", mail.from},
                                        {"use_tls", mail.use_tls}});
        return s;
    }

    // Runs one report and answers its job.
    ReportJob run_one(ReportScheduler& s) {
        std::size_t before = s.get_jobs(1000).size();
        check(s);
        std::vector<ReportJob> jobs = s.get_jobs(1000);
        EXPECT_EQ(jobs.size(), before + 1);
        return jobs.front();
    }
};

}  // namespace

TEST_F(ReportEmailTest, AReportArrivesWithItsSubjectBodyAndAttachment) {
    SmtpTestServer& server = tls_server();
    auto s = scheduler_for({.port = server.port()}, server.ca_file());
    const std::size_t sent = server.messages().size();
    ReportJob job = run_one(*s);
    EXPECT_EQ(job.status, JOB_COMPLETED);
    ASSERT_EQ(server.messages().size(), sent + 1) << log_text();
    const std::string msg = server.messages().back();

    EXPECT_EQ(header(msg, "X-Envelope-From"), "noreply@torvanel.test");
    EXPECT_EQ(header(msg, "X-Envelope-To"), "plant@torvanel.test, boss@torvanel.test");
    EXPECT_EQ(header(msg, "From"), "noreply@torvanel.test");
    EXPECT_EQ(header(msg, "To"), "plant@torvanel.test, boss@torvanel.test");
    EXPECT_EQ(header(msg, "Subject"), "Automated Report: Daily Production Report");
    EXPECT_EQ(header(msg, "Content-Disposition"), "attachment; filename= daily_production_report_20240506_070809.csv");

    const std::string pad(12, ' ');
    const std::string body = "\r\n" + pad + "Hello,\r\n" + pad + "\r\n" + pad +
                             "Please find attached the automated report: Daily Production Report\r\n" + pad + "\r\n" +
                             pad + "Generated on: 2024-05-06 07:08:09\r\n" + pad + "\r\n" + pad + "Best regards,\r\n" +
                             pad + "Torvanel System\r\n" + pad + "\r\n";
    EXPECT_NE(msg.find("Content-Transfer-Encoding: 7bit\r\n\r\n" + body + "--"), std::string::npos) << msg;

    // The attachment decodes to the report file.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(msg, m, std::regex("filename= [^\r\n]*\r\n\r\n([A-Za-z0-9+/=\r\n]+)\r\n--")));
    QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(m[1]));
    EXPECT_EQ(decoded.toStdString(), read_file(test_dir() / *job.file_path));
    EXPECT_NE(log_text().find("Report email sent to 2 recipients"), std::string::npos);

    // The password reaches neither a file nor the log.
    for (const auto& e : fs::recursive_directory_iterator(test_dir())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(read_file(e.path()).find(SmtpTestServer::PASSWORD), std::string::npos) << e.path();
        }
    }
}

TEST_F(ReportEmailTest, EveryFailedSendIsLoggedSendsNothingAndTheJobCompletes) {
    SmtpTestServer& tls = tls_server();
    SmtpTestServer& plain = plain_server();
    struct Case {
        std::string name;
        Mail mail;
        bool trust_test_ca;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"wrong host name", {.settings_server = "127.0.0.1", .port = tls.port()}, true, "no alternative certificate subject name"},
        {"untrusted certificate", {.port = tls.port()}, false, "SSL certificate problem"},
        {"no STARTTLS", {.port = plain.port()}, true, "STARTTLS"},
        {"refused login", {.port = tls.port(), .password = "wrong"}, true, "Login denied"},
        {"no server", {.port = free_loopback_port()}, true, "Couldn't connect"},
    };
    std::size_t errors = 0;
    const std::size_t sent = tls.messages().size() + plain.messages().size();
    for (const auto& c : cases) {
        auto s = scheduler_for(c.mail, c.trust_test_ca ? tls.ca_file() : "");
        ReportJob job = run_one(*s);
        EXPECT_EQ(job.status, JOB_COMPLETED) << c.name;
        EXPECT_EQ(tls.messages().size() + plain.messages().size(), sent) << c.name;
        std::string log = log_text();
        EXPECT_EQ(count(log, "Error sending report email"), ++errors) << c.name;
        EXPECT_NE(log.substr(log.rfind("Error sending report email")).find(c.logged), std::string::npos)
            << c.name << "\n" << log.substr(log.rfind("Error sending report email"));
    }
}

TEST_F(ReportEmailTest, WithoutTlsTheClientLogsInOnlyToThisMachine) {
    SmtpTestServer& plain = plain_server();
    const std::size_t sent = plain.messages().size();
    auto local = scheduler_for({.settings_server = "127.0.0.1", .port = plain.port(), .use_tls = false}, "");
    EXPECT_EQ(run_one(*local).status, JOB_COMPLETED);
    EXPECT_EQ(plain.messages().size(), sent + 1) << log_text();
    local.reset();

    // A documentation address: refused before any connection is tried.
    auto remote = scheduler_for({.settings_server = "192.0.2.10", .port = plain.port(), .use_tls = false}, "");
    EXPECT_EQ(run_one(*remote).status, JOB_COMPLETED);
    EXPECT_EQ(plain.messages().size(), sent + 1);
    EXPECT_NE(log_text().find("Error sending report email: Refusing to log in to 192.0.2.10 without TLS"),
              std::string::npos);

    EXPECT_TRUE(is_loopback_host("localhost"));
    EXPECT_TRUE(is_loopback_host("127.8.0.1"));
    EXPECT_TRUE(is_loopback_host("::1"));
    EXPECT_FALSE(is_loopback_host("128.0.0.1"));
    EXPECT_FALSE(is_loopback_host("localhost.torvanel.rs"));
}

TEST_F(ReportEmailTest, ABadHeaderOrAddressStopsTheMailBeforeAnythingIsSent) {
    SmtpTestServer& server = tls_server();
    struct Case {
        std::string name;
        Mail mail;
    };
    const std::vector<Case> cases = {
        {"line break in a recipient", {.recipients = {"plant@torvanel.test\r\nBcc: spy@evil.test"}}},
        {"blank in a recipient", {.recipients = {"plant @torvanel.test"}}},
        {"comma in a recipient", {.recipients = {"plant@torvanel.test,spy@evil.test"}}},
        {"angle bracket in a recipient", {.recipients = {"<spy@evil.test>"}}},
        {"line break in the sender", {.from = "noreply@torvanel.test\nBcc: spy@evil.test"}},
        {"empty recipient", {.recipients = {""}}},
    };
    std::size_t errors = 0;
    const std::size_t sent = server.messages().size();
    for (auto c : cases) {
        c.mail.port = server.port();
        auto s = scheduler_for(c.mail, server.ca_file());
        EXPECT_EQ(run_one(*s).status, JOB_COMPLETED) << c.name;
        EXPECT_EQ(server.messages().size(), sent) << c.name;
        EXPECT_EQ(count(log_text(), "Error sending report email"), ++errors) << c.name;
    }

    // A template name with a line break cannot become a subject.
    auto s = scheduler_for({.port = server.port()}, server.ca_file());
    s->update_template("daily_production", TemplateChanges{.name = "Daily\r\nBcc: spy@evil.test"});
    EXPECT_EQ(run_one(*s).status, JOB_COMPLETED);
    EXPECT_EQ(server.messages().size(), sent);
    EXPECT_NE(log_text().find("Error sending report email: The e-mail header Subject holds a line break"),
              std::string::npos);
}

TEST_F(ReportEmailTest, APasswordLeftInAnOlderFileStillLogsIn) {
    SmtpTestServer& server = tls_server();
    const std::size_t sent = server.messages().size();
    fs::create_directories(test_dir() / "config");
    std::ofstream(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << FieldMap{{"email_settings",
                     {{"smtp_server", "localhost"}, {"smtp_port", server.port()}, {"username", SmtpTestServer::USER},
                      {"password", SmtpTestServer::PASSWORD}, {"from_email", "noreply@torvanel.test"}, {"use_tls", true}}}}
               .dump();
    auto o = options();
    o.smtp_ca_file = server.ca_file();
    auto s = make(o);
    EXPECT_EQ(read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE).find(SmtpTestServer::PASSWORD), std::string::npos);
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
    EXPECT_EQ(run_one(*s).status, JOB_COMPLETED);
    EXPECT_EQ(server.messages().size(), sent + 1) << log_text();
    EXPECT_EQ(log_text().find(SmtpTestServer::PASSWORD), std::string::npos);
}

TEST(SuiteMimeMessage, NonAsciiTextsAreEncodedAndLinesEndInCrLf) {
    MailMessage m;
    m.from = "noreply@torvanel.test";
    m.to = {"a@torvanel.test"};
    m.subject = "Izveštaj: Šivenje";
    m.body = "Zdravo,\nprilog je ispod.\n";
    m.attachment = MailAttachment{"izveštaj.csv", std::string(100, 'x')};
    std::string msg = build_mime_message(m, "BOUNDARY");
    EXPECT_NE(msg.find("Subject: =?utf-8?b?SXp2ZcWhdGFqOiDFoGl2ZW5qZQ==?=\r\n"), std::string::npos);
    EXPECT_NE(msg.find("Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n"), std::string::npos);
    EXPECT_NE(msg.find("Content-Type: text/plain; charset=\"us-ascii\""), std::string::npos);
    EXPECT_NE(msg.find("Zdravo,\r\nprilog je ispod.\r\n"), std::string::npos);
    EXPECT_NE(msg.find("--BOUNDARY--\r\n"), std::string::npos);
    EXPECT_EQ(msg.find("\n\n"), std::string::npos);  // no bare line feeds
    for (std::size_t p = msg.find('\n'); p != std::string::npos; p = msg.find('\n', p + 1)) ASSERT_EQ(msg[p - 1], '\r');
    // 100 bytes: 136 Base64 characters in lines of 76 and 60.
    std::string lines = base64_lines(std::string(100, 'x'));
    EXPECT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.size(), 136u + 4u);
    EXPECT_NE(msg.find(lines + "--BOUNDARY--"), std::string::npos);
    EXPECT_EQ(base64_lines("hello"), "aGVsbG8=\r\n");
    EXPECT_EQ(base64_lines(""), "");
}
