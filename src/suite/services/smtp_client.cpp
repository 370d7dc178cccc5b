#include "suite/services/smtp_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text_case.h"

namespace torva::suite {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool valid_host(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':';
    });
}

struct Upload {
    const std::string* data;
    std::size_t pos = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool is_ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the server said of itself in its last EHLO reply (after STARTTLS, with TLS), read from
// libcurl's trace of the session: the keywords of its extensions, in capitals. Only the
// server's replies and the EHLO commands are looked at; nothing else of the trace is kept.
class EhloReply {
public:
    static int trace(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
        auto* reply = static_cast<EhloReply*>(self);
        const std::string_view text(data, size);
        if (type == CURLINFO_HEADER_OUT && ascii_lower(std::string(text.substr(0, 5))) == "ehlo ") {
            reply->reading_ = true;
            reply->first_line_ = true;
            reply->keywords_.clear();
        } else if (type == CURLINFO_HEADER_IN && reply->reading_) {
            reply->take(text);
        }
        return 0;
    }

    bool offers(const std::string& keyword) const {
        return std::find(keywords_.begin(), keywords_.end(), keyword) != keywords_.end();
    }

private:
    // One or more reply lines: "250-{domain}", then "250-{KEYWORD} ...", the last "250 ...".
    void take(std::string_view text) {
        for (std::size_t from = 0; from < text.size();) {
            std::size_t end = text.find('\n', from);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(from, end - from);
            from = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() < 4 || line.substr(0, 3) != "250") {
                reading_ = false;  // refused: curl says HELO instead, and no extension holds
                continue;
            }
            if (!first_line_) {
                const std::string_view word = line.substr(4);
                keywords_.push_back(ascii_upper(std::string(word.substr(0, word.find(' ')))));
            }
            first_line_ = false;
            if (line[3] == ' ') reading_ = false;
        }
    }

    bool reading_ = false;
    bool first_line_ = false;
    std::vector<std::string> keywords_;
};

// The addresses of a mail that are not ASCII, named for a message: all of them, or the first
// few and how many more.
std::string named_addresses(const std::vector<std::string>& addresses) {
    std::string out;
    for (std::size_t i = 0; i < addresses.size() && i < 5; ++i) out += (i ? ", '" : "'") + addresses[i] + "'";
    if (addresses.size() > 5) out += " and " + std::to_string(addresses.size() - 5) + " more";
    return out;
}

}  // namespace

// One transfer on a multi handle of its own, which a MailStop can end while it waits: it wakes
// the transfer's wait and shuts its sockets, so that nothing in libcurl (a greeting, a reply,
// the goodbye of a closing connection) keeps waiting on a silent server.
class MailTransfer {
public:
    MailTransfer(CURL* easy, MailStop* stop) : easy_(easy), stop_(stop), multi_(curl_multi_init()) {
        if (!multi_) throw SmtpError("Cannot start an SMTP session");
        if (stop_) {
            curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &MailTransfer::open_socket);
            curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
            curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &MailTransfer::close_socket);
            curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, this);
        }
        curl_multi_add_handle(multi_, easy_);
        if (stop_) {
            std::lock_guard lock(stop_->mutex_);
            stop_->running_.push_back(this);
        }
    }
    ~MailTransfer() {
        curl_multi_remove_handle(multi_, easy_);
        curl_multi_cleanup(multi_);
        if (stop_) {
            // The multi handle closed the connection; nothing of libcurl calls back here later.
            curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, nullptr);
            curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, nullptr);
            std::lock_guard lock(stop_->mutex_);
            stop_->running_.erase(std::remove(stop_->running_.begin(), stop_->running_.end(), this), stop_->running_.end());
            sockets_.clear();
        }
    }
    MailTransfer(const MailTransfer&) = delete;
    MailTransfer& operator=(const MailTransfer&) = delete;

    // Runs the transfer to its end: its result, or none when it was stopped.
    std::optional<CURLcode> run() {
        for (;;) {
            if (stop_ && stop_->stopped()) return std::nullopt;
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi_, &running);
            if (mc != CURLM_OK) throw SmtpError(std::string("SMTP session failed: ") + curl_multi_strerror(mc));
            if (running == 0) break;
            long wait_ms = 1000;
            curl_multi_timeout(multi_, &wait_ms);
            if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
            mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
            if (mc != CURLM_OK) throw SmtpError(std::string("SMTP session failed: ") + curl_multi_strerror(mc));
        }
        if (stop_ && stop_->stopped()) return std::nullopt;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) return msg->data.result;
        return CURLE_OK;
    }

    // Called by MailStop under its lock.
    void end_now() {
        for (curl_socket_t fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        curl_multi_wakeup(multi_);
    }

private:
    static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
        auto* t = static_cast<MailTransfer*>(self);
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd == CURL_SOCKET_BAD) return fd;
        std::lock_guard lock(t->stop_->mutex_);
        t->sockets_.push_back(fd);
        if (t->stop_->stopped_) ::shutdown(fd, SHUT_RDWR);
        return fd;
    }
    static int close_socket(void* self, curl_socket_t fd) {
        auto* t = static_cast<MailTransfer*>(self);
        {
            std::lock_guard lock(t->stop_->mutex_);
            t->sockets_.erase(std::remove(t->sockets_.begin(), t->sockets_.end(), fd), t->sockets_.end());
        }
        return ::close(fd);
    }

    CURL* easy_;
    MailStop* stop_;
    CURLM* multi_;
    std::vector<curl_socket_t> sockets_;  // guarded by the stop's lock
};

void MailStop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (MailTransfer* t : running_) t->end_now();
}

void MailStop::resume() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

bool MailStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::string trusted_ca_file(const std::string& configured) {
    if (!configured.empty()) return configured;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

bool is_loopback_host(const std::string& host) {
    if (ascii_lower(host) == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

namespace {

// The options every session with the server shares: its address, the time-outs, and TLS
// through STARTTLS with the certificate and host name checked.
void set_session_options(CURL* c, const SmtpSettings& s, const std::string& url, char* errbuf) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, s.timeout_seconds);
    if (s.use_tls) {
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string ca_file = trusted_ca_file(s.ca_file);
        if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
}

// Runs a session to its end; throws SmtpError naming `through` when it fails or is stopped.
void run_session(CURL* c, MailStop* stop, const std::string& through, const char* errbuf) {
    if (stop && stop->stopped()) throw SmtpError("SMTP delivery through " + through + " stopped at exit");
    MailTransfer transfer(c, stop);
    const std::optional<CURLcode> result = transfer.run();
    if (!result) throw SmtpError("SMTP delivery through " + through + " stopped at exit");
    const CURLcode rc = *result;
    if (rc != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        throw SmtpError("SMTP delivery through " + through + " failed: " + detail);
    }
}

// Whether the server offers SMTPUTF8 (RFC 6531): a session that greets it (and switches to
// TLS as the mail would) and ends after its EHLO reply, without a login or a mail.
bool server_offers_smtputf8(const SmtpSettings& s, const std::string& url, const std::string& through, MailStop* stop) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw SmtpError("Cannot start an SMTP session");
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    set_session_options(c, s, url, errbuf);
    EhloReply reply;
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &EhloReply::trace);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &reply);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    run_session(c, stop, through, errbuf);
    return reply.offers("SMTPUTF8");
}

}  // namespace

void send_mail(const SmtpSettings& s, const std::string& mail_from, const std::vector<std::string>& recipients,
               const std::string& message, MailStop* stop) {
    if (!valid_host(s.server)) throw SmtpError("The SMTP server name '" + s.server + "' is not a host name");
    if (s.port < 1 || s.port > 65535) throw SmtpError("The SMTP port " + std::to_string(s.port) + " is out of range");
    if (recipients.empty()) throw SmtpError("The e-mail has no recipient");
    if (!s.use_tls && !s.username.empty() && !is_loopback_host(s.server))
        throw SmtpError("Refusing to log in to " + s.server +
                        " without TLS: a login without TLS is allowed only to this machine");

    global_init();
    std::string host = s.server.find(':') != std::string::npos ? "[" + s.server + "]" : s.server;
    std::string url = "smtp://" + host + ":" + std::to_string(s.port);
    const std::string through = s.server + ":" + std::to_string(s.port);

    // An address beyond ASCII ("đura@example.test") may go out only to a server that takes it
    // (SMTPUTF8), and libcurl then says so in MAIL FROM; to any other it would go as bare 8-bit
    // bytes, which servers and readers take apart. The server is asked first, and such a mail
    // is refused before anything of it is sent.
    std::vector<std::string> beyond_ascii;
    if (!is_ascii(mail_from)) beyond_ascii.push_back(mail_from);
    for (const auto& r : recipients)
        if (!is_ascii(r)) beyond_ascii.push_back(r);
    if (!beyond_ascii.empty() && !server_offers_smtputf8(s, url, through, stop))
        throw SmtpError("The e-mail address" + std::string(beyond_ascii.size() > 1 ? "es " : " ") +
                        named_addresses(beyond_ascii) + " cannot be sent through " + through +
                        ": the address holds characters beyond ASCII, and the server does not take such addresses "
                        "(it offers no SMTPUTF8). Nothing was sent.");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw SmtpError("Cannot start an SMTP session");
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, ListDeleter> rcpt;
    for (const auto& r : recipients) {
        curl_slist* next = curl_slist_append(rcpt.get(), ("<" + r + ">").c_str());
        if (!next) throw SmtpError("Cannot list the recipients");
        rcpt.release();
        rcpt.reset(next);
    }
    std::string from = "<" + mail_from + ">";
    Upload upload{&message};

    set_session_options(c, s, url, errbuf);
    if (!s.username.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    run_session(c, stop, through, errbuf);
}

}  // namespace torva::suite
