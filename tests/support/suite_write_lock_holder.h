#pragma once
// Test support: another copy of the second shell (torva_suite_write_peer, a process of its own
// over the same data service code) holding the write lock of a second database while it lives.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <filesystem>
#include <string>

namespace torva::testing {

class SuiteWriteLockHolder {
public:
    // Starts the peer on `db_file` and returns once it holds the lock.
    explicit SuiteWriteLockHolder(const std::filesystem::path& db_file) {
        process_.start(QString::fromStdString((std::filesystem::path(TORVA_BIN_DIR) / "torva_suite_write_peer").string()),
                       {QString::fromStdString(db_file.string())});
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "the peer did not start";
            return;
        }
        while (!process_.canReadLine() && process_.state() == QProcess::Running) process_.waitForReadyRead(100);
        holding_ = QString::fromUtf8(process_.readLine()).trimmed() == QStringLiteral("holding");
        if (!holding_) ADD_FAILURE() << "the peer failed: " << process_.readAllStandardError().toStdString();
    }
    ~SuiteWriteLockHolder() { release(); }
    SuiteWriteLockHolder(const SuiteWriteLockHolder&) = delete;
    SuiteWriteLockHolder& operator=(const SuiteWriteLockHolder&) = delete;

    bool holding() const { return holding_; }
    // Lets the peer roll back and end; the lock is free afterwards.
    void release() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.write("\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
        holding_ = false;
    }

private:
    QProcess process_;
    bool holding_ = false;
};

}  // namespace torva::testing
