#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace test_support {

// mouse-coords run as a command of the terminal, to its end.
struct finished_command {
    int status = -1; // -1: it crashed or didn't end in time
    QString output;
    QString errors;
};

inline finished_command run_command(const QStringList& arguments,
                                    const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MOUSE_COORDS_BINARY), arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {-1, QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The environment of the test, without DISPLAY: a command in a Wayland session needs no X
// server where its reader needs none.
inline QProcessEnvironment environment_without_x() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    return environment;
}

} // namespace test_support
