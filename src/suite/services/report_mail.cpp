#include "suite/services/report_scheduler.h"

// Mailing a report: the message with its file, and the password the mail logs in with.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "suite/services/mime_message.h"
#include "suite/services/report_scheduler_support.h"
#include "suite/store/field_map.h"
#include "suite/services/smtp_client.h"

namespace torva::suite {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace report_support;

void ReportScheduler::send_report_email(const ReportTemplate& t, const std::vector<std::string>& recipients,
                                        const std::string& file_path, const FieldMap& settings, LocalDateTime at) {
    try {
        SmtpSettings smtp;
        smtp.username = setting_text(settings, "username");
        if (smtp.username.empty()) {
            logger().warning("Email not configured, skipping email send");
            return;
        }
        smtp.server = setting_text(settings, "smtp_server");
        const std::string from = setting_text(settings, "from_email");
        if (auto it = settings.find("smtp_port"); it != settings.end()) smtp.port = static_cast<long>(whole_number(*it, "smtp_port"));
        if (auto it = settings.find("use_tls"); it != settings.end()) smtp.use_tls = is_truthy(*it);
        smtp.ca_file = setting_text(settings, "ca_file");
        smtp.connect_timeout_seconds = options_.smtp_connect_timeout_seconds;
        smtp.timeout_seconds = options_.smtp_timeout_seconds;

        MailMessage m;
        m.from = from;
        m.to = recipients;
        m.subject = "Automated Report: " + t.name;
        const std::string pad(12, ' ');
        m.body = "\n" + pad + "Hello,\n" + pad + "\n" + pad + "Please find attached the automated report: " + t.name +
                 "\n" + pad + "\n" + pad + "Generated on: " + format_time("%Y-%m-%d %H:%M:%S", at) + "\n" + pad + "\n" +
                 pad + "Best regards,\n" + pad + "Torvanel System\n" + pad;
        // Headers are checked before the file is read or a connection is made.
        check_mail_headers(m);
        std::ifstream in(file_path, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot open the report file: " + file_path);
        std::stringstream bytes;
        bytes << in.rdbuf();
        m.attachment = MailAttachment{fs::path(file_path).filename().string(), bytes.str()};
        const std::string message = build_mime_message(m);
        // No login without the password: a missing one is the reason, not the server's refusal.
        smtp.password = password_for_mail(settings);
        send_mail(smtp, from, recipients, message, &mail_stop_);
        logger().info("Report email sent to " + std::to_string(recipients.size()) + " recipients");
    } catch (const std::exception& e) {
        logger().error("Error sending report email: " + error_text(e), e);
        // The job records that its mail was not sent, and why.
        throw std::runtime_error("Email not sent: " + error_text(e));
    }
}

std::string ReportScheduler::password_for_mail(const FieldMap& settings) {
    if (mail_stop_.stopped()) throw std::runtime_error("stopped at exit");
    const std::string known = setting_text(settings, "password");
    // The keyring is asked now: it may have been locked or silent when the scheduler started,
    // and another copy may have saved a new password since.
    std::optional<std::string> stored;
    try {
        stored = options_.credentials->load();
    } catch (const std::exception& e) {
        if (!known.empty()) return known;
        throw std::runtime_error("the password of this installation cannot be read from the keyring (" +
                                 error_text(e) + ")");
    }
    if (stored && !stored->empty()) return *stored;
    // One the keyring did not take: left in an older settings file, or saved while it could
    // not be reached. A password removed from the keyring is gone for good.
    if (!known.empty()) return known;
    bool own_item = true;
    {
        std::lock_guard lock(mutex_);
        own_item = file_uses_own_item_;
    }
    if (!own_item && options_.shared_credentials) {
        try {
            if (auto shared = options_.shared_credentials->load(); shared && !shared->empty()) return *shared;
        } catch (const std::exception& e) {
            logger().warning("The keyring item every installation once shared cannot be read: " + error_text(e));
        }
    }
    throw std::runtime_error("no password for this installation in the keyring (its settings folder " + config_folder_ +
                             "; a copied or moved installation has none yet): save the e-mail settings with the "
                             "password under Tools → Report Scheduler → Settings");
}

}  // namespace torva::suite
