#pragma once
// Another copy of the second shell as a real process (torva_report_scheduler_peer): its report
// scheduler runs in `folder` until the copy is finished or killed, and answers one line per
// command (see report_scheduler_peer.cpp).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "suite/store/field_types.h"

namespace torva::testing {

class SchedulerCopy {
public:
    // With a password: kept in a store in memory of the copy; without: the installation's
    // keyring item. `more` goes after the other arguments (e.g. "files-lock-wait=300").
    SchedulerCopy(const std::filesystem::path& folder, const std::optional<std::string>& password,
                  const QStringList& more = {}) {
        process_.setWorkingDirectory(QString::fromStdString(folder.string()));
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args = {"run", "50"};
        if (password) args << "memory";
        args << more;
        process_.start(QString::fromStdString((std::filesystem::path(TORVA_BIN_DIR) / "torva_report_scheduler_peer").string()),
                       args);
        if (!process_.waitForStarted(10000)) throw std::runtime_error("the scheduler peer did not start");
        if (password) {
            // Handed over now: the copy waits for it before it starts, whatever the test does next.
            process_.write(QByteArray::fromStdString(*password + "\n"));
            process_.waitForBytesWritten(10000);
        }
    }
    ~SchedulerCopy() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    SchedulerCopy(const SchedulerCopy&) = delete;
    SchedulerCopy& operator=(const SchedulerCopy&) = delete;

    // The answer to a command (the peer's line "= {answer}"; its log lines are passed over).
    std::string ask(const std::string& command) {
        process_.write(QByteArray::fromStdString(command + "\n"));
        for (;;) {
            while (!process_.canReadLine())
                if (!process_.waitForReadyRead(90000)) {
                    ADD_FAILURE() << "no answer to '" << command << "': " << process_.readAllStandardError().toStdString();
                    return {};
                }
            const std::string line = process_.readLine().toStdString();
            if (line.rfind("= ", 0) == 0) return line.substr(2, line.find('\n') - 2);
        }
    }
    // A command answered with the scheduler's status.
    suite::FieldMap status(const std::string& command = "status") {
        return suite::FieldMap::parse(ask(command), nullptr, false);
    }

    // Takes in what the copy printed meanwhile (waiting at most `ms` for it), so that a copy
    // that logs much never waits on a full pipe while the test waits for something else.
    void pump(int ms) { process_.waitForReadyRead(ms); }

    // Ends the copy as the program ends; its exit code.
    int finish() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) return -1;
        return process_.exitCode();
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
};

}  // namespace torva::testing
