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

void send_mail(const SmtpSettings& s, const std::string& mail_from, const std::vector<std::string>& recipients,
               const std::string& message, MailStop* stop) {
    if (!valid_host(s.server)) throw SmtpError("The SMTP server name '" + s.server + "' is not a host name");
    if (s.port < 1 || s.port > 65535) throw SmtpError("The SMTP port " + std::to_string(s.port) + " is out of range");
    if (recipients.empty()) throw SmtpError("The e-mail has no recipient");
    if (!s.use_tls && !s.username.empty() && !is_loopback_host(s.server))
        throw SmtpError("Refusing to log in to " + s.server +
                        " without TLS: a login without TLS is allowed only to this machine");

    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw SmtpError("Cannot start an SMTP session");
    CURL* c = curl.get();

    std::string host = s.server.find(':') != std::string::npos ? "[" + s.server + "]" : s.server;
    std::string url = "smtp://" + host + ":" + std::to_string(s.port);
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

    const std::string through = s.server + ":" + std::to_string(s.port);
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

}  // namespace torva::suite
