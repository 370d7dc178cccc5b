#pragma once
// Test support: another copy of the working program on a database file, as a real process
// built from the program's store code (torva_plant_peer, see plant_peer.cpp).
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <string>

#include "command_peer.h"

namespace torva::testing {

class PlantPeer : public CommandPeer {
public:
    // Starts `torva_plant_peer file` and waits for its first line ("ready" once it has opened
    // the file as the program's start does). `run_as` (a program and its arguments, such as
    // setpriv with another user's ids) starts it through that program.
    explicit PlantPeer(const std::filesystem::path& file, const QStringList& run_as = {})
        : CommandPeer(run_as + QStringList{peer_program("torva_plant_peer"), QString::fromStdString(file.string())}) {}
};

// The working program itself (torva_clean) started in a folder, where it keeps its database
// file: a copy of the executable is put there, as a user would install it.
class RealProgram {
public:
    // Starts it headless and waits until it reports that it started, or a start-up error
    // (after which it waits at its box), or ends.
    explicit RealProgram(const std::filesystem::path& dir) {
        const auto exe = dir / "torva_clean";
        std::filesystem::copy_file(std::filesystem::path(TORVA_BIN_DIR) / "torva_clean", exe,
                                   std::filesystem::copy_options::overwrite_existing);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("TORVA_LANG");
        env.remove("TORVA_CURRENCY");
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString(dir.string()));
        process_.start(QString::fromStdString(exe.string()), {});
        if (!process_.waitForStarted(20000)) {
            ADD_FAILURE() << "the program did not start";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (process_.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline &&
               !out_.contains("Application started successfully!") && !out_.contains("\nError: ")) {
            process_.waitForReadyRead(100);
            out_ += QString::fromUtf8(process_.readAllStandardOutput());
        }
    }
    ~RealProgram() { kill(); }
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    bool started() const { return out_.contains("Application started successfully!"); }
    std::string output() const { return out_.toStdString(); }
    // SIGKILL: it ends without closing anything.
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(20000);
    }

private:
    QProcess process_;
    QString out_;
};

}  // namespace torva::testing
