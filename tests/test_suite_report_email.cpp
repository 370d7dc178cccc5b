// Report e-mails against a real local SMTP server (aiosmtpd, STARTTLS with a self-signed
// certificate, a login): what arrives (as a mail reader reads it), and every way a send must
// fail with nothing sent and the job recording that its mail was not sent and why.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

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
    // The server is built on the first call and kept until the process ends, so every test shares
    // it and its messages() list keeps growing; each test therefore records the count before it
    // runs and compares against that count, not against zero.
    static auto server = std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::StartTls);
    return *server;
}
SmtpTestServer& plain_server() {
    static auto server = std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::Plain);
    return *server;
}
// A STARTTLS server that also offers SMTPUTF8, used where addresses beyond ASCII must be accepted.
SmtpTestServer& smtputf8_server() {
    static auto server = std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::StartTlsSmtpUtf8);
    return *server;
}

// The header's value, unfolded.
std::string header(const std::string& message, const std::string& name) {
    std::smatch m;
    // The name must start the message or follow a CR LF, and continuation lines that begin with a
    // blank or tab are captured too. No match gives an empty string. For example "To: a,\r\n b"
    // yields "a, b".
    if (!std::regex_search(message, m, std::regex("(^|\r\n)" + name + ": ([^\r\n]*(\r\n[ \t][^\r\n]*)*)"))) return {};
    // Only the CR LF pairs are removed, so the blank that opens each continuation line stays and
    // separates the joined parts.
    return std::regex_replace(m[2].str(), std::regex("\r\n"), "");
}

// The defaults describe a send that should succeed. Each case overrides one or two fields with
// designated initializers, and the port must always be set because 0 names no server.
struct Mail {
    std::string settings_server = "localhost";
    int port = 0;
    bool use_tls = true;
    // The password the test servers accept; cases set another value to make the login fail.
    std::string password = SmtpTestServer::PASSWORD;
    std::string from = "noreply@torvanel.test";
    std::vector<std::string> recipients = {"plant@torvanel.test", "boss@torvanel.test"};
};

// Builds schedulers through the base fixture's make, check and log helpers, and adds the steps
// that every e-mail test repeats.
class ReportEmailTest : public torva::testing::SchedulerTest {
protected:
    // A scheduler whose daily report (CSV) goes out at the next check with these settings.
    std::unique_ptr<ReportScheduler> scheduler_for(const Mail& mail, const std::string& ca_file) {
        auto s = make();
        // Only this template is enabled, so a check produces exactly one job, which run_one then
        // finds.
        only_enabled(*s, "daily_production");
        due_every_check(*s, "daily_production", ReportFormat::CSV, mail.recipients);
        // smtp_port goes in as an int and use_tls as a bool. An empty ca_file lets the scheduler
        // choose the CA itself, as the CA-file test traces.
        s->save_email_settings(FieldMap{{"smtp_server", mail.settings_server},
                                        {"smtp_port", mail.port},
                                        {"username", SmtpTestServer::USER},
                                        {"password", mail.password},
                                        {"from_email", mail.from},
                                        {"use_tls", mail.use_tls},
                                        {"ca_file", ca_file}});
        return s;
    }

    // The job of a send that failed: FAILED, the report file still named, the reason in its
    // error; nothing logged as generated.
    void expect_mail_not_sent(const ReportJob& job, const std::string& reason, const std::string& name) {
        EXPECT_EQ(job.status, JOB_FAILED) << name;
        // rfind with start 0 can only match at position 0, so this checks that the error begins
        // with the prefix.
        EXPECT_EQ(job.error_message.value_or("").rfind("Email not sent: ", 0), 0u) << name << ": " << job.error_message.value_or("");
        EXPECT_NE(job.error_message.value_or("").find(reason), std::string::npos) << name << ": " << job.error_message.value_or("");
        EXPECT_TRUE(job.completed_at.has_value()) << name;
        ASSERT_TRUE(job.file_path.has_value()) << name;
        // The report file is still written even though the mail failed; its path is relative to
        // test_dir.
        EXPECT_TRUE(fs::exists(test_dir() / *job.file_path)) << name;
        EXPECT_EQ(log_text().find("Report generated successfully"), std::string::npos) << name;
        // What the jobs file (and so the job table after a restart) keeps.
        const FieldMap file = read_json(test_dir() / REPORT_JOBS_FILE);
        // The job just run is the last entry in the jobs file, and the file must hold the same
        // status and error as the job in memory.
        EXPECT_EQ(file.back()["status"], JOB_FAILED) << name;
        EXPECT_EQ(file.back()["error_message"], *job.error_message) << name;
        // Prints the job-table row so a person reading the test output can see each failure
        // reason.
        std::cout << "[job table] " << name << ": " << job.status << " | " << *job.error_message << std::endl;
    }

    // Runs one report and answers its job.
    ReportJob run_one(ReportScheduler& s) {
        // The ids of jobs from earlier checks are kept, so the job of this check is the one id not
        // among them.
        std::set<std::string> before;
        for (const auto& j : s.get_jobs(1000)) before.insert(j.id);
        check(s);
        std::vector<ReportJob> jobs = s.get_jobs(1000);
        // Exactly one new job per check; more or fewer means a template other than the enabled one
        // ran, or none ran.
        EXPECT_EQ(jobs.size(), before.size() + 1);
        for (const auto& j : jobs)
            if (!before.count(j.id)) return j;
        // With no new job, the test records a failure and gets back a default ReportJob, whose
        // status matches no expectation.
        ADD_FAILURE() << "no new job";
        return {};
    }
};

}  // namespace

TEST_F(ReportEmailTest, AReportArrivesWithItsSubjectBodyAndAttachment) {
    SmtpTestServer& server = tls_server();
    auto s = scheduler_for({.port = server.port()}, server.ca_file());
    // Messages from earlier tests are already on the shared server, so only the increase is
    // checked.
    const std::size_t sent = server.messages().size();
    ReportJob job = run_one(*s);
    EXPECT_EQ(job.status, JOB_COMPLETED);
    ASSERT_EQ(server.messages().size(), sent + 1) << log_text();
    const std::string msg = server.messages().back();

    // The X-Envelope headers hold what the session gave as sender and recipients, while From and
    // To are the headers the client wrote.
    EXPECT_EQ(header(msg, "X-Envelope-From"), "noreply@torvanel.test");
    EXPECT_EQ(header(msg, "X-Envelope-To"), "plant@torvanel.test, boss@torvanel.test");
    EXPECT_EQ(header(msg, "From"), "noreply@torvanel.test");
    EXPECT_EQ(header(msg, "To"), "plant@torvanel.test, boss@torvanel.test");
    EXPECT_EQ(header(msg, "Subject"), "Automated Report: Daily Production Report");
    // The file name carries the report's key and the fixture's fixed test time, so it is the same
    // on every run.
    EXPECT_EQ(header(msg, "Content-Disposition"), "attachment; filename= daily_production_report_20240506_070809.csv");

    const std::string pad(12, ' ');
    // Each body line is indented by 12 blanks, and the indented empty lines show the text is sent
    // verbatim.
    const std::string body = "\r\n" + pad + "Hello,\r\n" + pad + "\r\n" + pad +
                             "Please find attached the automated report: Daily Production Report\r\n" + pad + "\r\n" +
                             pad + "Generated on: 2024-05-06 07:08:09\r\n" + pad + "\r\n" + pad + "Best regards,\r\n" +
                             pad + "Torvanel System\r\n" + pad + "\r\n";
    // The body must be plain 7bit and must be followed directly by a MIME boundary ("--"), with
    // nothing added between.
    EXPECT_NE(msg.find("Content-Transfer-Encoding: 7bit\r\n\r\n" + body + "--"), std::string::npos) << msg;

    // The attachment decodes to the report file.
    std::smatch m;
    // Group 2 captures the Base64 lines that follow the attachment's headers and their blank line,
    // up to the next boundary. fromBase64 in its default mode skips the CR LF pairs inside them.
    ASSERT_TRUE(std::regex_search(msg, m, std::regex("filename=[^\r\n]*(\r\n [^\r\n]*)*\r\n\r\n([A-Za-z0-9+/=\r\n]+)\r\n--")));
    QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(m[2]));
    EXPECT_EQ(decoded.toStdString(), read_file(test_dir() / *job.file_path));
    // The count matches the two default recipients.
    EXPECT_NE(log_text().find("Report email sent to 2 recipients"), std::string::npos);

    // The password reaches neither a file nor the log.
    for (const auto& e : fs::recursive_directory_iterator(test_dir())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(read_file(e.path()).find(SmtpTestServer::PASSWORD), std::string::npos) << e.path();
        }
    }
}

TEST_F(ReportEmailTest, EveryFailedSendSendsNothingAndTheJobSaysItsMailWasNotSentAndWhy) {
    SmtpTestServer& tls = tls_server();
    SmtpTestServer& plain = plain_server();
    // A server of its own for this test, closed when the test ends; it breaks the session once
    // DATA begins.
    SmtpTestServer dropping(SmtpTestServer::Mode::DropInData);
    struct Case {
        std::string name;
        Mail mail;
        const SmtpTestServer* trusted;  // whose CA the settings name; none: the system's store
        std::string reason;
    };
    // Each case differs from a good send in one respect. The reason is a fragment the job's error
    // must contain after its "Email not sent: " prefix.
    const std::vector<Case> cases = {
        {"wrong password", {.port = tls.port(), .password = "wrong"}, &tls, "Login denied"},
        {"server without STARTTLS", {.port = plain.port()}, &tls, "STARTTLS"},
        {"certificate for another host", {.settings_server = "127.0.0.1", .port = tls.port()}, &tls,
         "no alternative certificate subject name"},
        {"untrusted CA", {.port = tls.port()}, nullptr, "SSL certificate problem"},
        {"connection dropped mid-DATA", {.port = dropping.port()}, &dropping, "SMTP delivery through localhost"},
        {"no server", {.port = free_loopback_port()}, &tls, "Couldn't connect"},
        {"refused plain-text login", {.settings_server = "192.0.2.10", .port = plain.port(), .use_tls = false}, &tls,
         "Refusing to log in to 192.0.2.10 without TLS"},
        {"line break in a header", {.port = tls.port(), .from = "noreply@torvanel.test\nBcc: spy@evil.test"}, &tls,
         "The e-mail header From holds a line break"},
        {"empty sender", {.port = tls.port(), .from = ""}, &tls, "The sender address (From Email) is empty"},
    };
    // The log keeps growing across cases, so the count of send errors must rise by exactly one
    // with each case.
    std::size_t errors = 0;
    // The sum over all three servers must not change, so a mail that reached any of them would
    // show up.
    const std::size_t sent = tls.messages().size() + plain.messages().size() + dropping.messages().size();
    for (const auto& c : cases) {
        // A case with no trusted server passes an empty CA file, leaving the scheduler to fall
        // back on the system's store.
        auto s = scheduler_for(c.mail, c.trusted ? c.trusted->ca_file() : "");
        ReportJob job = run_one(*s);
        expect_mail_not_sent(job, c.reason, c.name);
        EXPECT_EQ(tls.messages().size() + plain.messages().size() + dropping.messages().size(), sent) << c.name;
        std::string log = log_text();
        EXPECT_EQ(count(log, "Error sending report email"), ++errors) << c.name;
        EXPECT_NE(log.find("Error generating report daily_production: Email not sent: "), std::string::npos) << c.name;
    }
}

TEST_F(ReportEmailTest, WithoutTlsTheClientLogsInOnlyToThisMachine) {
    SmtpTestServer& plain = plain_server();
    const std::size_t sent = plain.messages().size();
    auto local = scheduler_for({.settings_server = "127.0.0.1", .port = plain.port(), .use_tls = false}, "");
    EXPECT_EQ(run_one(*local).status, JOB_COMPLETED);
    EXPECT_EQ(plain.messages().size(), sent + 1) << log_text();
    EXPECT_NE(log_text().find("Report generated successfully: Daily Production Report"), std::string::npos);

    // Any 127.x.x.x address, "localhost" and "::1" count as loopback. A 128.x address does not,
    // and neither does a longer host name that merely starts with "localhost".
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
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"line break in a recipient", {.recipients = {"plant@torvanel.test\r\nBcc: spy@evil.test"}}, "header To holds a line break"},
        {"blank in a recipient", {.recipients = {"plant @torvanel.test"}}, "holds a blank"},
        {"comma in a recipient", {.recipients = {"plant@torvanel.test,spy@evil.test"}}, "a comma"},
        {"angle bracket in a recipient", {.recipients = {"<spy@evil.test>"}}, "an angle bracket"},
        {"line break in the sender", {.from = "noreply@torvanel.test\nBcc: spy@evil.test"}, "header From holds a line break"},
        {"blank sender", {.from = " "}, "holds a blank"},
        {"empty recipient", {.recipients = {""}}, "An e-mail address is empty"},
    };
    const std::size_t sent = server.messages().size();
    // c is a copy, so its port can be set to the shared server's port, which none of the
    // initializers know.
    for (auto c : cases) {
        c.mail.port = server.port();
        auto s = scheduler_for(c.mail, server.ca_file());
        expect_mail_not_sent(run_one(*s), c.reason, c.name);
        EXPECT_EQ(server.messages().size(), sent) << c.name;
    }

    // A template name with a line break cannot become a subject.
    auto s = scheduler_for({.port = server.port()}, server.ca_file());
    // The template name becomes part of the subject ("Automated Report: " followed by the name),
    // so a CR LF in it must be refused like one in any header.
    s->update_template("daily_production", TemplateChanges{.name = "Daily\r\nBcc: spy@evil.test"});
    expect_mail_not_sent(run_one(*s), "The e-mail header Subject holds a line break", "line break in the subject");
    EXPECT_EQ(server.messages().size(), sent);
}

// An address beyond ASCII, in its local part or its domain (an IDN), goes out only to a server
// that takes it (SMTPUTF8), with the mail saying so, and a mail reader finds the addresses as
// written; to any other server the mail is refused before it is sent, the error naming the
// address: only the server's greeting is asked for, in a session of its own. A mail of ASCII
// addresses goes in one session, as before, to either server. A name beside the address is no
// address, and is refused before any session.
TEST_F(ReportEmailTest, AnAddressBeyondAsciiGoesOnlyToAServerThatTakesIt) {
    struct Case {
        std::string name;
        // A reference to a shared server; the cases keep it for the whole loop.
        SmtpTestServer& server;
        Mail mail;
        bool sent;
        // Expected connections: 0 when the address is refused before any session, 1 for the
        // greeting probe alone or for an ASCII mail, and 2 for the probe followed by the send.
        std::size_t sessions;
        std::string refused;  // what the error names
    };
    const std::string dura = "đura@example.test";
    const std::string idn = "jura@đaković.test";
    // The closing part of every error for a server without SMTPUTF8. The case with zero sessions
    // does not carry it, because it is refused without asking any server.
    const std::string smtputf8 = "(it offers no SMTPUTF8). Nothing was sent.";
    const std::vector<Case> cases = {
        {"a name beside the address", smtputf8_server(), {.recipients = {"Đura Đurić <dura@example.test>"}}, false, 0,
         "'Đura Đurić <dura@example.test>' holds a blank, a comma, an angle bracket"},
        {"recipient, server without SMTPUTF8", tls_server(), {.recipients = {"plant@torvanel.test", dura}}, false, 1,
         "'" + dura + "' cannot be sent through localhost:" + std::to_string(tls_server().port()) + ": " },
        {"sender, server without SMTPUTF8", tls_server(), {.from = "izveštaji@torvanel.test"}, false, 1,
         "'izveštaji@torvanel.test'"},
        {"domain, server without SMTPUTF8", tls_server(), {.recipients = {idn}}, false, 1, "'" + idn + "'"},
        {"two of them, server without SMTPUTF8", tls_server(), {.recipients = {dura, idn}}, false, 1,
         "addresses '" + dura + "', '" + idn + "'"},
        {"recipient, server with SMTPUTF8", smtputf8_server(), {.recipients = {dura, "plant@torvanel.test"}}, true, 2, ""},
        {"sender, server with SMTPUTF8", smtputf8_server(), {.from = "izveštaji@torvanel.test"}, true, 2, ""},
        {"domain, server with SMTPUTF8", smtputf8_server(), {.recipients = {idn}}, true, 2, ""},
        {"ASCII only, server with SMTPUTF8", smtputf8_server(), {}, true, 1, ""},
        {"ASCII only, server without SMTPUTF8", tls_server(), {}, true, 1, ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        c.mail.port = c.server.port();
        auto s = scheduler_for(c.mail, c.server.ca_file());
        const std::size_t sent = c.server.messages().size();
        const std::size_t sessions = c.server.connections();
        const ReportJob job = run_one(*s);
        // Checks the session count as well as the outcome, so that a probe made when none is
        // needed, or a probe left out, fails the test.
        EXPECT_EQ(c.server.connections(), sessions + c.sessions);
        if (!c.sent) {
            expect_mail_not_sent(job, c.refused, c.name);
            if (c.sessions == 1) {
                EXPECT_NE(job.error_message.value_or("").find(smtputf8), std::string::npos) << *job.error_message;
            }
            EXPECT_EQ(c.server.messages().size(), sent);
            continue;
        }
        ASSERT_EQ(job.status, JOB_COMPLETED) << job.error_message.value_or("");
        ASSERT_EQ(c.server.messages().size(), sent + 1);
        const std::string eml = c.server.messages().back();
        // In these cases, two sessions occur exactly when an address goes beyond ASCII, so the
        // session count also tells whether the SMTPUTF8 marker is expected.
        const bool beyond_ascii = c.sessions == 2;
        EXPECT_EQ(eml.find("X-Envelope-SMTPUTF8: yes\r\n") != std::string::npos, beyond_ascii) << eml.substr(0, 200);
        std::string to, envelope;
        // To must show the addresses as written, while the envelope must show the IDN address with
        // its domain in the ASCII form given here. Every other address is the same in both.
        for (const auto& r : c.mail.recipients) {
            to += (to.empty() ? "" : ", ") + r;
            // The envelope carries a domain in its ASCII form (IDNA).
            envelope += (envelope.empty() ? "" : ", ") + (r == idn ? std::string("jura@xn--akovi-kxa8d.test") : r);
        }
        EXPECT_EQ(header(eml, "X-Envelope-From"), c.mail.from);
        EXPECT_EQ(header(eml, "X-Envelope-To"), envelope);
        EXPECT_EQ(header(eml, "To"), to);
        // read_as_mail_reader answers JSON text, which is parsed into a FieldMap; "defects" lists
        // what the reader objected to and must be empty.
        const FieldMap mail = FieldMap::parse(torva::testing::read_as_mail_reader(eml));
        EXPECT_EQ(mail["to"], to);
        EXPECT_EQ(mail["from"], c.mail.from);
        EXPECT_EQ(mail["defects"].size(), 0u) << mail["defects"].dump();
    }
}

TEST_F(ReportEmailTest, ANonAsciiSubjectAndFileNameReachTheReaderWhole) {
    SmtpTestServer& server = tls_server();
    auto s = scheduler_for({.port = server.port()}, server.ca_file());
    // Long enough for several encoded words, with two-byte letters across their borders.
    const std::string name = "Izveštaj šivenja — čišćenje, ženski đaci i žuti ćilimi, pogon Šabac";
    s->update_template("daily_production", TemplateChanges{.name = name});
    const std::size_t sent = server.messages().size();
    ReportJob job = run_one(*s);
    ASSERT_EQ(job.status, JOB_COMPLETED) << job.error_message.value_or("");
    ASSERT_EQ(server.messages().size(), sent + 1) << log_text();
    const std::string eml = server.messages().back();

    const FieldMap mail = FieldMap::parse(torva::testing::read_as_mail_reader(eml));
    EXPECT_EQ(mail["subject"], "Automated Report: " + name);
    EXPECT_EQ(mail["from"], "noreply@torvanel.test");
    ASSERT_EQ(mail["attachments"].size(), 1u);
    // The reader must give back the same name the job recorded, without its folder.
    const std::string file_name = fs::path(*job.file_path).filename().string();
    EXPECT_EQ(mail["attachments"][0]["filename"], file_name);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(mail["attachments"][0]["content"].get<std::string>()))
                  .toStdString(),
              read_file(test_dir() / *job.file_path));
    EXPECT_EQ(mail["defects"].size(), 0u) << mail["defects"].dump();

    // Every header line with encoded words stays within 76 characters.
    const std::string headers = eml.substr(0, eml.find("\r\n\r\n"));
    std::size_t from = 0;
    // The loop also visits that last line: when no CR LF is left, the second test keeps it going
    // while text remains, and end is set to the block's end. The step then moves from past the
    // block and ends the loop.
    for (std::size_t end; (end = headers.find("\r\n", from)) != std::string::npos || from < headers.size();
         from = end + 2) {
        if (end == std::string::npos) end = headers.size();
        // Only lines holding encoded words are held to 76 characters here; other header lines are
        // checked in the long-lines test.
        if (headers.substr(from, end - from).find("=?utf-8?") != std::string::npos) {
            EXPECT_LE(end - from, 76u) << headers.substr(from, end - from);
        }
    }
}

TEST_F(ReportEmailTest, TheCaFileComesFromTheSettingElseTheEnvironment) {
    SmtpTestServer& server = tls_server();
    // This file is never created, so naming it as a CA must make the TLS check fail.
    const fs::path missing = test_dir() / "no-such-ca.pem";
    struct Case {
        std::string name;
        std::string setting;
        std::string curl_ca_bundle;
        std::string ssl_cert_file;
        bool sent;
    };
    // The cases set the order of lookup: the setting first, then CURL_CA_BUNDLE, then
    // SSL_CERT_FILE, then the system's store. The setting is used even when it names the wrong CA
    // and the environment holds the right one.
    const std::vector<Case> cases = {
        {"the setting", server.ca_file(), "", "", true},
        {"SSL_CERT_FILE", "", "", server.ca_file(), true},
        {"CURL_CA_BUNDLE", "", server.ca_file(), "", true},
        {"CURL_CA_BUNDLE before SSL_CERT_FILE", "", server.ca_file(), missing.string(), true},
        {"the setting before the environment", server.ca_file(), missing.string(), missing.string(), true},
        {"a setting that names another CA", missing.string(), server.ca_file(), server.ca_file(), false},
        {"nothing: the system's store", "", "", "", false},
    };
    // An empty value removes the variable instead of setting it to "", so each case starts without
    // what an earlier case set.
    auto set_env = [](const char* name, const std::string& value) {
        if (value.empty()) {
            unsetenv(name);
        } else {
            setenv(name, value.c_str(), 1);
        }
    };
    for (const auto& c : cases) {
        set_env("CURL_CA_BUNDLE", c.curl_ca_bundle);
        set_env("SSL_CERT_FILE", c.ssl_cert_file);
        // A single recipient keeps each case down to one message.
        auto s = scheduler_for({.port = server.port(), .recipients = {"plant@torvanel.test"}}, c.setting);
        const std::size_t before = server.messages().size();
        ReportJob job = run_one(*s);
        EXPECT_EQ(job.status, c.sent ? JOB_COMPLETED : JOB_FAILED) << c.name << ": " << job.error_message.value_or("");
        EXPECT_EQ(server.messages().size(), before + (c.sent ? 1 : 0)) << c.name;
    }
    // Both variables are removed so that later tests in the process do not inherit them.
    unsetenv("CURL_CA_BUNDLE");
    unsetenv("SSL_CERT_FILE");
    // A non-empty setting comes back unchanged, with no check that the file exists.
    EXPECT_EQ(trusted_ca_file("/etc/site-ca.pem"), "/etc/site-ca.pem");
}

TEST_F(ReportEmailTest, APasswordLeftInAnOlderFileStillLogsIn) {
    SmtpTestServer& server = tls_server();
    const std::size_t sent = server.messages().size();
    fs::create_directories(test_dir() / "config");
    // A settings file in the older layout, which keeps the password as plain text.
    std::ofstream(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << FieldMap{{"email_settings",
                     {{"smtp_server", "localhost"}, {"smtp_port", server.port()}, {"username", SmtpTestServer::USER},
                      {"password", SmtpTestServer::PASSWORD}, {"from_email", "noreply@torvanel.test"}, {"use_tls", true}}}}
               .dump();
    auto s = make();
    // After make() has loaded the file, the file no longer holds the password. The send below
    // still logs in, so the password is kept outside the file.
    EXPECT_EQ(read_file(test_dir() / REPORT_SCHEDULER_CONFIG_FILE).find(SmtpTestServer::PASSWORD), std::string::npos);
    // Only ca_file is passed here; the send works, so the other settings saved from the older file
    // are kept.
    s->save_email_settings(FieldMap{{"ca_file", server.ca_file()}});
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
    EXPECT_EQ(run_one(*s).status, JOB_COMPLETED);
    EXPECT_EQ(server.messages().size(), sent + 1) << log_text();
    EXPECT_EQ(log_text().find(SmtpTestServer::PASSWORD), std::string::npos);
}

namespace {

// A keyring that does not answer its first `failures` reads (locked, or silent at the start),
// then gives the password.
class LateCredentialStore : public CredentialStore {
public:
    LateCredentialStore(int failures, std::string password) : failures_(failures), password_(std::move(password)) {}
    // Each call first tests and then lowers failures_. With 1, the first call sees 1 and throws,
    // leaving 0; the second call sees 0 and returns the password.
    std::optional<std::string> load() override {
        // The lock guards failures_ and password_, since a read at startup, a read when the mail
        // is sent and a store can come from different threads.
        std::lock_guard lock(mutex_);
        if (failures_-- > 0) throw CredentialStoreError("the keyring did not answer within 5 seconds (test)");
        return password_;
    }
    void store(const std::string& p) override {
        std::lock_guard lock(mutex_);
        password_ = p;
    }
    // Nothing is removed, so a later load still answers the password it holds.
    void clear() override {}

private:
    std::mutex mutex_;
    int failures_;
    std::string password_;
};

// The settings file of an installation whose e-mail is on, its password in no file.
void write_mail_settings(const std::string& server, int port, bool use_tls, const std::string& ca_file) {
    fs::create_directories(test_dir() / "config");
    // Same layout as the older file above, but with an empty password, a CA file and the
    // "installation" password item, so the password has to come from the credential store.
    std::ofstream(test_dir() / REPORT_SCHEDULER_CONFIG_FILE)
        << FieldMap{{"email_settings",
                     {{"smtp_server", server}, {"smtp_port", port}, {"username", SmtpTestServer::USER},
                      {"password", ""}, {"from_email", "noreply@torvanel.test"}, {"use_tls", use_tls},
                      {"ca_file", ca_file}}},
                    {"password_item", "installation"}}
               .dump();
}

}  // namespace

// With e-mail on and no password to be had, the job fails with that reason and no connection
// is made; a keyring that was silent at the start but answers at the mail gives its password.
TEST_F(ReportEmailTest, WithoutAPasswordTheJobSaysSoAndNoLoginIsTried) {
    SmtpTestServer& server = tls_server();
    struct Case {
        std::string name;
        std::shared_ptr<CredentialStore> store;
        std::string reason;  // empty: the mail is sent
    };
    // The three stores give the three outcomes: an empty store, a store whose reads always fail,
    // and a store whose first read fails while the read at send time succeeds.
    const std::vector<Case> cases = {
        {"nothing in the keyring (the folder copied or moved)", std::make_shared<MemoryCredentialStore>(),
         "Email not sent: no password for this installation in the keyring (its settings folder " +
             (test_dir() / "config").string()},
        {"a keyring that never answers", std::make_shared<torva::testing::UnavailableCredentialStore>(),
         "Email not sent: the password of this installation cannot be read from the keyring (no keyring (test))"},
        {"a keyring silent at the start that answers later",
         std::make_shared<LateCredentialStore>(1, SmtpTestServer::PASSWORD), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written again for each case, so every scheduler starts from the same
        // settings.
        write_mail_settings("localhost", server.port(), true, server.ca_file());
        auto o = options();
        // The case's store replaces the fixture's own for this scheduler alone.
        o.credentials = c.store;
        auto s = make(o);
        only_enabled(*s, "daily_production");
        due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
        const std::size_t connections = server.connections();
        const std::size_t sent = server.messages().size();
        ReportJob job = run_one(*s);
        if (c.reason.empty()) {
            EXPECT_EQ(job.status, JOB_COMPLETED) << job.error_message.value_or("");
            EXPECT_EQ(server.messages().size(), sent + 1);
        } else {
            EXPECT_EQ(job.status, JOB_FAILED);
            EXPECT_EQ(job.error_message.value_or("").rfind(c.reason, 0), 0u) << job.error_message.value_or("");
            // A connection count unchanged shows the job failed before reaching the server, not at
            // its login.
            EXPECT_EQ(server.connections(), connections) << "a login was tried";
            EXPECT_TRUE(job.file_path && fs::exists(test_dir() / *job.file_path));
            std::cout << "[job table] " << c.name << ": " << job.status << " | " << *job.error_message << std::endl;
        }
    }
}

// The program closing while a mail waits on a server that never answers: the mail ends at once
// (not at its time-out), its job fails "stopped at exit", and no later mail connects.
TEST_F(ReportEmailTest, StoppingAtExitEndsAMailWaitingOnASilentServer) {
    torva::testing::SilentServer silent;
    // No TLS is needed because "localhost" passes the loopback check; the silent server would not
    // answer a STARTTLS anyway.
    write_mail_settings("localhost", silent.port(), false, "");
    auto o = options();
    // Both time-outs are long, so a mail ended by a time-out instead of by the stop would keep the
    // test waiting and would carry a different error.
    o.smtp_connect_timeout_seconds = 60;
    o.smtp_timeout_seconds = 60;  // a stop that did not work would end the mail here, "Timeout"
    auto s = make(o);
    // Any password will do, because the silent server never gets as far as a login.
    store_->store("pw");
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
    // This call returns while the mail is still waiting: the connection is awaited afterwards, and
    // the job later ends "stopped at exit", not with a time-out.
    s->check_due_templates(now());
    ASSERT_TRUE(silent.wait_for_connection(30000)) << log_text();
    s->stop_at_exit();
    std::vector<ReportJob> jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, JOB_FAILED);
    EXPECT_EQ(jobs[0].error_message,
              "Email not sent: SMTP delivery through localhost:" + std::to_string(silent.port()) + " stopped at exit");
    // The stop reason is written to the jobs file as well, so it survives a restart.
    EXPECT_EQ(read_json(test_dir() / REPORT_JOBS_FILE)[0]["error_message"], *jobs[0].error_message);

    // Until the next start, a mail fails so before it connects.
    check(*s);
    jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].error_message, "Email not sent: stopped at exit");  // started at the same test time
    // A zero wait checks only for a connection already made, and there must be none after the
    // first.
    EXPECT_FALSE(silent.wait_for_connection(0));
}

// The same in the middle of the message's data, over TLS: the server took the first line and
// keeps quiet.
TEST_F(ReportEmailTest, StoppingAtExitEndsAMailStalledInTheMiddleOfItsData) {
    // This server takes the start of DATA over TLS and then stops answering.
    SmtpTestServer stalling(SmtpTestServer::Mode::StallInData);
    write_mail_settings("localhost", stalling.port(), true, stalling.ca_file());
    auto o = options();
    o.smtp_timeout_seconds = 60;
    auto s = make(o);
    store_->store(SmtpTestServer::PASSWORD);
    only_enabled(*s, "daily_production");
    due_every_check(*s, "daily_production", ReportFormat::CSV, {"plant@torvanel.test"});
    s->check_due_templates(now());
    // Waits up to 30 seconds, handling Qt events, until the server reports the stall.
    QTRY_VERIFY_WITH_TIMEOUT(stalling.stalled(), 30000);
    // Checks of this copy meanwhile leave the job it runs alone.
    ASSERT_TRUE(s->update_template("daily_production", TemplateChanges{.enabled = false}));
    EXPECT_TRUE(s->check_due_templates(now()));
    EXPECT_EQ(read_json(test_dir() / REPORT_JOBS_FILE)[0]["status"], JOB_RUNNING);
    s->stop_at_exit();
    const std::vector<ReportJob> jobs = s->get_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].error_message,
              "Email not sent: SMTP delivery through localhost:" + std::to_string(stalling.port()) + " stopped at exit");
    // The message was never finished, so the server stored nothing.
    EXPECT_TRUE(stalling.messages().empty());
}

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& glue) {
    std::string out;
    // The glue goes only between parts, so one part comes back unchanged and no parts give an
    // empty string.
    for (const auto& p : parts) out += (out.empty() ? "" : glue) + p;
    return out;
}

// The lines of a message (without their CR LF) up to the first empty line from `from` on.
std::vector<std::string> header_lines(const std::string& eml, std::size_t from = 0) {
    std::vector<std::string> lines;
    // Stops at the first empty line, where end equals from, or when no CR LF is left; a last line
    // without CR LF is not included.
    for (std::size_t end; (end = eml.find("\r\n", from)) != std::string::npos && end != from; from = end + 2)
        lines.push_back(eml.substr(from, end - from));
    return lines;
}

// The body a report mail carries, as a mail reader gives it.
std::string report_body(const std::string& name) {
    const std::string pad(12, ' ');
    // The same text as the body checked in the first test, but with LF line ends, the given report
    // name, and no line break after the final indent.
    return "\n" + pad + "Hello,\n" + pad + "\n" + pad + "Please find attached the automated report: " + name + "\n" +
           pad + "\n" + pad + "Generated on: 2024-05-06 07:08:09\n" + pad + "\n" + pad + "Best regards,\n" + pad +
           "Torvanel System\n" + pad;
}

}  // namespace

// The server refuses lines over 998 characters, as standard servers do: a long recipient list,
// a long report name in the subject and in the body all arrive, read back whole, with every
// header line of the message within 78 characters.
TEST_F(ReportEmailTest, LongRecipientListsAndReportNamesReachAServerThatRefusesLongLines) {
    SmtpTestServer& server = tls_server();
    std::vector<std::string> many;
    // 200 addresses of equal length, since 1000 + i always has four digits.
    for (int i = 1; i <= 200; ++i) many.push_back("planner" + std::to_string(1000 + i) + "@torvanel.test");
    std::string words;  // 1,500 characters in words, "=" and "." among them
    // Every seventh word, from the first on, is ".Press=<i>", which puts dots and equals signs in
    // the name; the others are "Line<i>". Words are added until there are at least 1,500
    // characters.
    for (int i = 0; words.size() < 1500; ++i) words += (i ? " " : "") + std::string(i % 7 ? "Line" : ".Press=2") + std::to_string(i);
    // Cut to exactly 1,500 characters, which can split the last word or leave a trailing blank.
    words.resize(1500);
    if (words.back() == ' ') words.back() = 'x';
    struct Case {
        std::string name;
        std::vector<std::string> recipients;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"53 recipients", std::vector<std::string>(many.begin(), many.begin() + 53), "Daily Production Report"},
        {"200 recipients", many, "Daily Production Report"},
        {"a name of 1,500 characters in words", {"plant@torvanel.test"}, words},
        {"a name of 1,500 characters without a blank", {"plant@torvanel.test"}, std::string(1500, 'N')},
        {"a name of 1,500 letters outside ASCII", {"plant@torvanel.test"}, [] {
             // 750 repeats of two letters give 1,500 letters, which are 3,000 bytes in UTF-8.
             std::string s;
             for (int i = 0; i < 750; ++i) s += "Šč";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = scheduler_for({.port = server.port(), .recipients = c.recipients}, server.ca_file());
        ASSERT_TRUE(s->update_template("daily_production", TemplateChanges{.name = c.report}));
        const std::size_t sent = server.messages().size();
        const ReportJob job = run_one(*s);
        ASSERT_EQ(job.status, JOB_COMPLETED) << job.error_message.value_or("") << log_text();
        ASSERT_EQ(server.messages().size(), sent + 1);
        const std::string received = server.messages().back();
        // Everything up to and including the server's X-Envelope-To line is dropped, so the line
        // limits apply only to what the client sent. With 200 recipients that envelope line is far
        // over 78 characters.
        const std::string eml = received.substr(received.find("\r\n", received.find("X-Envelope-To")) + 2);
        EXPECT_EQ(header(received, "X-Envelope-To"), joined(c.recipients, ", "));

        // Header lines are held to 78 characters; the loop below holds every line of the message,
        // body included, to 998.
        for (const auto& line : header_lines(eml)) EXPECT_LE(line.size(), 78u) << line;
        for (std::size_t from = 0, end; (end = eml.find("\r\n", from)) != std::string::npos; from = end + 2)
            ASSERT_LE(end - from, 998u);

        const FieldMap mail = FieldMap::parse(torva::testing::read_as_mail_reader(eml));
        EXPECT_EQ(mail["to"], joined(c.recipients, ", "));
        EXPECT_EQ(mail["subject"], "Automated Report: " + c.report);
        std::string body = mail["body"].get<std::string>();
        // Erasing one character at each CR LF removes the CR, so the reader's body can be compared
        // with LF text.
        for (std::size_t p; (p = body.find("\r\n")) != std::string::npos;) body.erase(p, 1);
        EXPECT_EQ(body, report_body(c.report));
        ASSERT_EQ(mail["attachments"].size(), 1u);
        EXPECT_EQ(mail["attachments"][0]["filename"], fs::path(*job.file_path).filename().string());
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(mail["attachments"][0]["content"].get<std::string>()))
                      .toStdString(),
                  read_file(test_dir() / *job.file_path));
        EXPECT_EQ(mail["defects"].size(), 0u) << mail["defects"].dump();
    }
}

// Texts from the settings and the templates reach the log only escaped: a server name, a
// recipient and a next_run with CR, LF or ESC forge no record and write no control byte.
TEST_F(ReportEmailTest, NoSettingOrTemplateTextForgesALogRecord) {
    // A CR LF followed by a line shaped like a log record; an unescaped write would start a new
    // record with this content.
    const std::string forged = "\r\n2026-01-01 00:00:00 | INFO     | torva:forged:1 | FORGED";
    struct Case {
        std::string name;
        std::string server;
        std::string recipient;
        std::string next_run;
        std::string error;  // the job's, or empty: no job
    };
    // The first two cases end in a job whose error starts with the given text, while the bad
    // next_run produces no job at all.
    const std::vector<Case> cases = {
        {"server name", "mail.example.test" + forged, "plant@torvanel.test", "", "Email not sent: The SMTP server name"},
        {"recipient", "localhost", "plant@torvanel.test\x1b[2J", "", "Email not sent: The e-mail address"},
        {"next run", "localhost", "plant@torvanel.test", "2024-05-06T07:08:09" + forged, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No server listens on port 25 for this test, and nothing here relies on one.
        write_mail_settings(c.server, 25, true, "");
        auto s = make();
        store_->store("pw");
        only_enabled(*s, "daily_production");
        due_every_check(*s, "daily_production", ReportFormat::CSV, {c.recipient});
        if (!c.next_run.empty()) s->update_template("daily_production", TemplateChanges{.next_run = c.next_run});
        // The count before the check shows whether the check added a job.
        const std::size_t before = s->get_jobs(1000).size();
        check(*s);
        const std::vector<ReportJob> jobs = s->get_jobs(1000);  // all started at the same time: list order
        if (c.error.empty()) {
            EXPECT_EQ(jobs.size(), before);
        } else {
            ASSERT_EQ(jobs.size(), before + 1);
            EXPECT_EQ(jobs.back().error_message.value_or("").rfind(c.error, 0), 0u);
        }
    }
    std::istringstream log(log_text());
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        // No line may begin with the forged record's timestamp, which would show that a CR or LF
        // passed into the log unescaped.
        EXPECT_NE(line.rfind("2026-01-01 00:00:00", 0), 0u) << "a forged record: " << line;
        // Any byte below 0x20 or DEL fails, tab included, so the ESC from the recipient must also
        // appear escaped.
        for (unsigned char ch : line) EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << "a control byte in: " << line;
    }
    // At least one line must have been read, or the checks above would pass on an empty log.
    EXPECT_GT(lines, 0u);
    EXPECT_GE(count(log_text(), "FORGED"), 5u);  // there, escaped: twice per mail, once for next_run
}

TEST(SuiteMimeMessage, NonAsciiTextsAreEncodedAndLinesEndInCrLf) {
    MailMessage m;
    m.from = "noreply@torvanel.test";
    m.to = {"a@torvanel.test"};
    m.subject = "Izveštaj: Šivenje";
    m.body = "Zdravo,\nprilog je ispod.\n";
    m.attachment = MailAttachment{"izveštaj.csv", std::string(100, 'x')};
    std::string msg = build_mime_message(m, "BOUNDARY");
    // An ASCII body keeps a us-ascii plain text part, while the subject becomes a single Base64
    // encoded word.
    EXPECT_NE(msg.find("Subject: =?utf-8?b?SXp2ZcWhdGFqOiDFoGl2ZW5qZQ==?=\r\n"), std::string::npos);
    // The name is given twice: percent-encoded UTF-8 in filename*, and an ASCII fallback in
    // filename in which the two-byte letter becomes a single "_".
    EXPECT_NE(msg.find("Content-Disposition: attachment; filename*=utf-8''izve%C5%A1taj.csv;\r\n"
                       " filename=\"izve_taj.csv\"\r\n"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find("Content-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n"), std::string::npos);
    EXPECT_NE(msg.find("Content-Type: text/plain; charset=\"us-ascii\""), std::string::npos);
    EXPECT_NE(msg.find("Zdravo,\r\nprilog je ispod.\r\n"), std::string::npos);
    EXPECT_NE(msg.find("--BOUNDARY--\r\n"), std::string::npos);
    // Would catch a blank line written with bare LFs; the loop below then checks that a CR comes
    // before every single LF.
    EXPECT_EQ(msg.find("\n\n"), std::string::npos);  // no bare line feeds
    for (std::size_t p = msg.find('\n'); p != std::string::npos; p = msg.find('\n', p + 1)) ASSERT_EQ(msg[p - 1], '\r');
    // 100 bytes: 136 Base64 characters in lines of 76 and 60.
    std::string lines = base64_lines(std::string(100, 'x'));
    EXPECT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.size(), 136u + 4u);
    EXPECT_NE(msg.find(lines + "--BOUNDARY--"), std::string::npos);
    // 5 bytes give 8 characters, with one "=" of padding, and a CR LF even for this single line.
    EXPECT_EQ(base64_lines("hello"), "aGVsbG8=\r\n");
    // Empty input gives no line at all, not even a CR LF.
    EXPECT_EQ(base64_lines(""), "");
}

TEST(SuiteMimeMessage, ALongSubjectIsFoldedIntoWordsOfAtMost75CharactersWithoutSplittingALetter) {
    MailMessage m;
    m.from = "noreply@torvanel.test";
    m.to = {"a@torvanel.test"};
    // 18 plus 40 ASCII characters, followed by 30 pairs of a two-byte and a three-byte letter: 150
    // bytes that the word boundaries must fall between.
    m.subject = "Automated Report: " + std::string(40, 'x');
    for (int i = 0; i < 30; ++i) m.subject += "ž€";  // two- and three-byte letters
    const std::string msg = build_mime_message(m, "B");
    // 9 is the length of "Subject: "; the subject runs until the Date header that follows it.
    const std::size_t begin = msg.find("Subject: ") + 9;
    const std::string subject = msg.substr(begin, msg.find("\r\nDate: ") - begin);
    std::string decoded;
    std::size_t words = 0;
    std::regex word("=\\?utf-8\\?b\\?([A-Za-z0-9+/=]*)\\?=");
    for (auto it = std::sregex_iterator(subject.begin(), subject.end(), word); it != std::sregex_iterator(); ++it) {
        ++words;
        // Each encoded word, markers included, stays within 75 characters.
        EXPECT_LE(it->length(), 75);
        const std::string bytes = QByteArray::fromBase64(QByteArray::fromStdString((*it)[1])).toStdString();
        // Each word holds whole UTF-8 characters: it decodes on its own.
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8().toStdString(), bytes);
        EXPECT_FALSE(QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter));
        decoded += bytes;
    }
    EXPECT_GT(words, 2u);
    EXPECT_EQ(decoded, m.subject);
    // Words stand on folded lines: CR LF and a blank between them, nothing else.
    std::string gaps;
    for (std::size_t i = 1; i < words; ++i) gaps += "\r\n ";
    // Removing the words must leave just one "\r\n " between each pair of neighbours, so no text
    // stands outside an encoded word.
    EXPECT_EQ(std::regex_replace(subject, word, ""), gaps);

    // An empty sender is refused like a bad one.
    m.from = "";
    EXPECT_THROW(build_mime_message(m, "B"), MimeError);
}

// Headers fold before blanks at 78 characters and unfold to what they were; a subject that
// cannot be folded so is sent as encoded words; an ASCII body with long lines goes out
// quoted-printable; a mail reader reads every text back exactly.
TEST(SuiteMimeMessage, LongHeadersFoldAndLongBodyLinesAreEncodedWithinTheLineLimits) {
    std::vector<std::string> recipients;
    for (int i = 0; i < 40; ++i) recipients.push_back("r" + std::to_string(i) + "@torvanel.test");
    // Starts with "=", holds a tab, an inner "=" and runs of 150 and 90 characters, and ends in
    // two blanks: 259 characters in all, which quoted-printable must split and escape.
    const std::string long_line = "=start " + std::string(150, 'b') + " mid=dle\t " + std::string(90, '.') + "  ";
    struct Case {
        std::string name;
        std::string subject;
        bool encoded;  // the subject as encoded words
    };
    const std::vector<Case> cases = {
        {"a short subject", "Automated Report: Daily Production Report", false},
        {"words over several lines", "Automated Report: " + std::string(60, 'w') + " two  blanks " + std::string(70, 'v') + " end ", false},
        {"a word too long for a line", "Automated Report: " + std::string(79, 'x'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage m;
        m.from = "noreply@torvanel.test";
        m.to = recipients;
        m.subject = c.subject;
        m.body = "Hello,\n" + long_line + "\n.leading dot\ntrailing blanks   \n";
        const std::string eml = build_mime_message(m, "B");
        const std::vector<std::string> headers = header_lines(eml);
        for (const auto& line : headers) EXPECT_LE(line.size(), 78u) << line;
        std::string unfolded_to, unfolded_subject;
        std::string* into = nullptr;
        for (const auto& line : headers) {
            // A To or Subject line starts collecting, a line that begins with a blank continues
            // the current header, and any other line stops collecting. Joining the lines as they
            // are restores the text, because the blank after each fold was part of the original.
            if (line.rfind("To: ", 0) == 0) into = &unfolded_to;
            else if (line.rfind("Subject: ", 0) == 0) into = &unfolded_subject;
            else if (line[0] != ' ') into = nullptr;
            if (into) *into += line;
        }
        EXPECT_EQ(unfolded_to, "To: " + joined(recipients, ", "));
        EXPECT_EQ(unfolded_subject.find("=?utf-8?b?") != std::string::npos, c.encoded) << unfolded_subject;
        if (!c.encoded) EXPECT_EQ(unfolded_subject, "Subject: " + c.subject);
        EXPECT_NE(eml.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
        // Starts at the empty line after the headers, whose own length is 0, and holds every later
        // line to 76 characters.
        for (std::size_t from = eml.find("\r\n\r\n"), end; (end = eml.find("\r\n", from)) != std::string::npos; from = end + 2)
            EXPECT_LE(end - from, 76u) << eml.substr(from, end - from);

        const FieldMap mail = FieldMap::parse(torva::testing::read_as_mail_reader(eml));
        EXPECT_EQ(mail["subject"], c.subject);
        EXPECT_EQ(mail["to"], joined(recipients, ", "));
        std::string body = mail["body"].get<std::string>();
        for (std::size_t p; (p = body.find("\r\n")) != std::string::npos;) body.erase(p, 1);
        // The leading dot, the trailing blanks and the equals signs must all come back exactly as
        // they were given.
        EXPECT_EQ(body, m.body);
        EXPECT_EQ(mail["defects"].size(), 0u) << mail["defects"].dump();
    }

    // Lines within 78 characters go out as they are.
    MailMessage m;
    m.from = "noreply@torvanel.test";
    m.to = {"a@torvanel.test"};
    m.body = std::string(78, 'x') + "\n";
    // 78 characters is still within the limit, so the body stays 7bit and is not encoded.
    EXPECT_NE(build_mime_message(m, "B").find("7bit\r\n\r\n" + std::string(78, 'x') + "\r\n"), std::string::npos);

    // An address longer than an SMTP path allows is refused before anything is built.
    m.to = {std::string(254 - 14, 'a') + "@torvanel.test"};
    EXPECT_NO_THROW(build_mime_message(m, "B"));
    m.to = {std::string(255 - 14, 'a') + "@torvanel.test"};
    EXPECT_THROW(build_mime_message(m, "B"), MimeError);
}
