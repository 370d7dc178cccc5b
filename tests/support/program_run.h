#pragma once
// Test support: one of the real executables run as a user runs it, until it says it has
// started or that it cannot start.
//
// After "Error: ..." a program shows its start-up box and waits for the user; its trace follows
// on standard error. The run waits for that trace too (at most 20 s), then stops the program.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <chrono>

namespace torva::testing {

struct ProgramRun {
    QString out;
    QString err;
    int exit_code = -1;
    bool finished = false;  // it ended by itself (else it was stopped, waiting)
};

// Runs `program` (with `arguments`) in `working_dir` with `env` until it prints `started` (empty:
// never), prints an "Error: " line, or ends; a program still running then is killed.
// Starts `program` in `p`; false when it could not be started.
inline bool start_program(QProcess& p, const QString& program, const QString& working_dir,
                          const QProcessEnvironment& env, const QStringList& arguments) {
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(working_dir);
    p.start(program, arguments);
    return p.waitForStarted(20000);
}

inline ProgramRun run_until_started_or_failed(const QString& program, const QString& working_dir,
                                              const QProcessEnvironment& env, const QString& started,
                                              const QStringList& arguments = {}) {
    QProcess p;
    ProgramRun r;
    if (!start_program(p, program, working_dir, env, arguments)) return r;
    const QRegularExpression error_line("^Error: .*\n", QRegularExpression::MultilineOption);
    while (p.state() == QProcess::Running && (started.isEmpty() || !r.out.contains(started)) &&
           !r.out.contains(error_line)) {
        p.waitForReadyRead(200);
        r.out += QString::fromUtf8(p.readAllStandardOutput());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The trace begins with the failure's type ("...Error: ", "...filesystem_error: ").
    while (p.state() == QProcess::Running && r.out.contains("Error: ") &&
           !r.err.contains("error: ", Qt::CaseInsensitive) && std::chrono::steady_clock::now() < deadline) {
        p.waitForReadyRead(100);
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        r.err += QString::fromUtf8(p.readAllStandardError());
    }
    if (p.state() == QProcess::Running) {
        p.kill();
        p.waitForFinished(20000);
    } else {
        r.finished = true;
        r.exit_code = p.exitCode();
    }
    r.out += QString::fromUtf8(p.readAllStandardOutput());
    r.err += QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Runs `program` (with `arguments`) in `working_dir` with `env` until it ends by itself, at most
// `seconds`; a program still running then is killed (`finished` false).
inline ProgramRun run_until_ended(const QString& program, const QString& working_dir, const QProcessEnvironment& env,
                                  const QStringList& arguments = {}, int seconds = 120) {
    QProcess p;
    ProgramRun r;
    if (!start_program(p, program, working_dir, env, arguments)) return r;
    r.finished = p.waitForFinished(seconds * 1000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(20000);
    } else {
        r.exit_code = p.exitCode();
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace torva::testing
