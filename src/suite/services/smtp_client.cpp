#include "suite/services/smtp_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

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
               const std::string& message) {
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

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        throw SmtpError("SMTP delivery through " + s.server + ":" + std::to_string(s.port) + " failed: " + detail);
    }
}

}  // namespace torva::suite
