#pragma once
// Sending one e-mail over SMTP through libcurl.
//
// With use_tls the connection must switch to TLS by STARTTLS before anything else is said (a
// server that does not offer it fails the send; there is no plain fallback), and the server's
// certificate and host name are checked against the CA file of the settings, else the file
// that CURL_CA_BUNDLE or SSL_CERT_FILE names, else the system's CA store. Without use_tls the client logs in only to this machine (a loopback address or
// "localhost"); to any other host the send fails before a connection is made. Connecting and
// the whole transfer have time-outs. The password goes to the server only; no error text
// carries it. An address beyond ASCII goes only to a server that offers SMTPUTF8 (asked in a
// session of its own before the mail's), and the mail then says SMTPUTF8; to another server
// the mail is refused before anything of it is sent, the error naming the address.
#include <mutex>
#include <string>
#include <vector>

#include "common/error_trace.h"

namespace torva::suite {

class SmtpError : public TracedError {
public:
    using TracedError::TracedError;
};

struct SmtpSettings {
    std::string server;
    long port = 587;
    bool use_tls = true;
    std::string username;  // empty: no login
    std::string password;
    std::string ca_file;   // empty: CURL_CA_BUNDLE, SSL_CERT_FILE, else the system's CA store
    long connect_timeout_seconds = 30;
    long timeout_seconds = 120;
};

// The CA file a TLS connection trusts: `configured` when it is not empty, else the file that
// CURL_CA_BUNDLE or SSL_CERT_FILE names (in that order, as curl's own tool reads them), else
// none (the system's CA store).
std::string trusted_ca_file(const std::string& configured);

// True for "localhost", an IPv4 address in 127.0.0.0/8 and "::1".
bool is_loopback_host(const std::string& host);

class MailTransfer;

// Lets another thread end the sends in progress at once (the program closing): a send in
// progress ends within moments with SmtpError "... stopped at exit", however long its server
// keeps silent, and every later send fails so before it connects, until resume().
class MailStop {
public:
    MailStop() = default;
    MailStop(const MailStop&) = delete;
    MailStop& operator=(const MailStop&) = delete;
    void stop();
    void resume();
    bool stopped() const;

private:
    friend class MailTransfer;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::vector<MailTransfer*> running_;  // the transfers to end
};

// Sends the built message from `mail_from` to every recipient, then quits. Throws SmtpError
// (nothing sent) for bad settings, a connection, TLS or login failure, a refused recipient, an
// address beyond ASCII that the server does not take, or a stop through `stop`.
void send_mail(const SmtpSettings& settings, const std::string& mail_from, const std::vector<std::string>& recipients,
               const std::string& message, MailStop* stop = nullptr);

}  // namespace torva::suite
