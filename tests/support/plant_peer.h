#pragma once
// Test support: another copy of the working program on a database file, as a real process
// built from the program's store code (torva_plant_peer, see plant_peer.cpp).
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <string>

namespace torva::testing {

class PlantPeer {
public:
    // Starts `torva_plant_peer file` and waits for its first line ("ready" once it has opened
    // the file as the program's start does).
    explicit PlantPeer(const std::filesystem::path& file) {
        process_.start(QString::fromStdString((std::filesystem::path(TORVA_BIN_DIR) / "torva_plant_peer").string()),
                       {QString::fromStdString(file.string())});
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "the program copy did not start";
            return;
        }
        first_line_ = read_line();
    }
    ~PlantPeer() {
        if (process_.state() != QProcess::NotRunning) kill();
    }
    PlantPeer(const PlantPeer&) = delete;
    PlantPeer& operator=(const PlantPeer&) = delete;

    const std::string& first_line() const { return first_line_; }
    // Sends one command and returns its answer line.
    std::string ask(const std::string& command) {
        process_.write(QByteArray::fromStdString(command + "\n"));
        process_.waitForBytesWritten(10000);
        return read_line();
    }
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

}  // namespace torva::testing
