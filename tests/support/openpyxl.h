#pragma once
// Test support: workbooks written (or read) by python3-openpyxl, another program's own writer.
// Tests that need it skip when no Python with openpyxl is installed.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace torva::testing {

// A Python that has openpyxl: the one on PATH, else Debian's own.
inline std::optional<QString> python_with_openpyxl() {
    for (const QString& exe : {QString("python3"), QString("/usr/bin/python3")}) {
        QProcess p;
        p.start(exe, {"-c", "import openpyxl"});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            continue;
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return exe;
    }
    return std::nullopt;
}

// Runs the script with the arguments; its standard output.
inline std::string run_python(const QString& exe, const std::string& script, const QStringList& args) {
    QProcess p;
    p.start(exe, QStringList{"-c", QString::fromStdString(script)} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err;
    return p.readAllStandardOutput().toStdString();
}

}  // namespace torva::testing
