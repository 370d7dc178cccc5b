#pragma once
// Test support: a program copy as a real process, driven one command a line.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <string>

namespace torva::testing {

// A program copy that answers one command a line on standard input with a line marked "= "
// (its log lines may come between), as the peers in tests/support do.
class CommandPeer {
public:
    // Starts the command (a program and its arguments) and waits for its first answer line.
    explicit CommandPeer(QStringList command) {
        const QString program = command.takeFirst();
        process_.start(program, command);
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "the program copy did not start";
            return;
        }
        first_line_ = read_line();
    }
    ~CommandPeer() {
        if (process_.state() != QProcess::NotRunning) kill();
    }
    CommandPeer(const CommandPeer&) = delete;
    CommandPeer& operator=(const CommandPeer&) = delete;

    const std::string& first_line() const { return first_line_; }
    // Sends one command and returns its answer line.
    std::string ask(const std::string& command) {
        send(command);
        return answer();
    }
    // Sends one command without waiting; answer() reads its answer later.
    void send(const std::string& command) {
        process_.write(QByteArray::fromStdString(command + "\n"));
        process_.waitForBytesWritten(10000);
    }
    std::string answer() { return read_line(); }
    // Ends the copy normally (it closes everything).
    void quit() {
        process_.write("quit\n");
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
    }
    // SIGKILL: the copy ends without closing anything.
    void kill() {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    // The next answer line (marked "= "), past the copy's log lines.
    std::string read_line() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            while (!process_.canReadLine() && process_.state() == QProcess::Running &&
                   std::chrono::steady_clock::now() < deadline)
                process_.waitForReadyRead(100);
            if (!process_.canReadLine()) break;
            const std::string line = QString::fromUtf8(process_.readLine()).trimmed().toStdString();
            if (line.rfind("= ", 0) == 0) return line.substr(2);
        }
        ADD_FAILURE() << "the program copy gave no answer: " << process_.readAllStandardError().toStdString();
        return {};
    }

    QProcess process_;
    std::string first_line_;
};

inline QString peer_program(const char* name) {
    return QString::fromStdString((std::filesystem::path(TORVA_BIN_DIR) / name).string());
}

}  // namespace torva::testing
