#pragma once
// A real SMTP server on a free port of 127.0.0.1 for the e-mail tests: smtp_test_server.py
// (python3-aiosmtpd) with STARTTLS over a self-signed certificate for "localhost" (made here
// with openssl) or plain SMTP, a login, and every accepted message kept in a folder.
//
//     SmtpTestServer server(SmtpTestServer::Mode::StartTls);
//     ... send to "localhost", server.port(), trusting server.ca_file() ...
//     auto messages = server.messages();
//
// The server ends when this object closes its standard input (or kills it, failing that).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace torva::testing {

class SmtpTestServer {
public:
    // DropInData: STARTTLS as StartTls, but the connection is dropped after the first line of
    // the message (nothing is kept). StallInData: the same, but the server keeps the connection
    // and says nothing (stalled() turns true) until unstall(). Every mode refuses a message
    // line over 998 characters ("500 Line too long"). StartTlsSmtpUtf8: StartTls, and the server
    // offers SMTPUTF8 too (a message sent with it carries "X-Envelope-SMTPUTF8: yes").
    enum class Mode { StartTls, Plain, DropInData, StallInData, StartTlsSmtpUtf8 };
    static constexpr const char* USER = "reports@torvanel.test";
    static constexpr const char* PASSWORD = "s3cret-Pa55";

    explicit SmtpTestServer(Mode mode) {
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder for the SMTP server");
        folder_ = std::filesystem::path(dir_.path().toStdString()) / "messages";
        std::filesystem::create_directories(folder_);
        QStringList args = {script(), "--folder", QString::fromStdString(folder_.string()), "--user", USER,
                            "--password", PASSWORD};
        if (mode != Mode::Plain) {
            make_certificate();
            args << "--cert" << QString::fromStdString(cert_.string()) << "--key"
                 << QString::fromStdString(key_.string());
        }
        if (mode == Mode::DropInData) args << "--drop-in-data";
        if (mode == Mode::StallInData) args << "--stall-in-data";
        if (mode == Mode::StartTlsSmtpUtf8) args << "--smtputf8";
        process_.setProgram("/usr/bin/python3");
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) throw std::runtime_error("the SMTP test server did not start");
        std::string line;
        while (line.find('\n') == std::string::npos) {
            if (!process_.waitForReadyRead(15000))
                throw std::runtime_error("the SMTP test server did not get ready: " +
                                         process_.readAllStandardError().toStdString());
            line += process_.readAllStandardOutput().toStdString();
        }
        if (line.rfind("READY ", 0) != 0) throw std::runtime_error("unexpected output of the SMTP server: " + line);
        port_ = std::stoi(line.substr(6));
    }

    ~SmtpTestServer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    int port() const { return port_; }
    // The self-signed certificate, which is its own CA.
    std::string ca_file() const { return cert_.string(); }

    // A StallInData server holds a message in the middle of its data.
    bool stalled() const { return std::filesystem::exists(folder_ / "stalled"); }
    // Waits (at most 60 s) until it does.
    bool wait_until_stalled() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stalled()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Ends the stall: the server drops the connection of the message it holds.
    void unstall() const { std::ofstream(folder_ / "unstall") << "unstall\n"; }

    // The connections made to the server so far.
    std::size_t connections() const {
        std::ifstream in(folder_ / "connections.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    // Every message kept so far, in arrival order (envelope lines first).
    std::vector<std::string> messages() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (e.path().extension() == ".eml") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            out.push_back(ss.str());
        }
        return out;
    }

private:
    static QString script() { return QString(TORVA_SOURCE_DIR) + "/tests/support/smtp_test_server.py"; }

    void make_certificate() {
        cert_ = std::filesystem::path(dir_.path().toStdString()) / "cert.pem";
        key_ = std::filesystem::path(dir_.path().toStdString()) / "key.pem";
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-keyout", QString::fromStdString(key_.string()), "-out",
                                  QString::fromStdString(cert_.string()), "-days", "2", "-subj", "/CN=localhost",
                                  "-addext", "subjectAltName=DNS:localhost"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make the test certificate: " +
                                     openssl.readAllStandardError().toStdString());
    }

    QTemporaryDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path cert_;
    std::filesystem::path key_;
    QProcess process_;
    int port_ = 0;
};

// The received message `eml` as Python's email package (policy.default) reads it, through
// read_mail.py: a JSON object with "from", "to", "subject", "body", "attachments" (each with
// "filename" and its bytes in Base64 as "content") and "defects".
inline std::string read_as_mail_reader(const std::string& eml) {
    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "message.eml";
    std::ofstream(file, std::ios::binary) << eml;
    QProcess python;
    python.start("/usr/bin/python3", {QString(TORVA_SOURCE_DIR) + "/tests/support/read_mail.py",
                                      QString::fromStdString(file.string())});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        throw std::runtime_error("read_mail.py failed: " + python.readAllStandardError().toStdString());
    return python.readAllStandardOutput().toStdString();
}

// A server on 127.0.0.1 that takes connections and never says a word: a client waits for its
// greeting until its own time-out.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the silent server cannot listen");
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() {
        for (int c : accepted_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Waits at most `ms` for the next client and takes its connection (and says nothing).
    bool wait_for_connection(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return false;
        accepted_.push_back(c);
        return true;
    }
    std::size_t connections() const { return accepted_.size(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// A port of 127.0.0.1 where nothing listens (taken from the system, then released).
inline int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace torva::testing
