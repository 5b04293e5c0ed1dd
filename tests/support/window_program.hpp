#pragma once

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include "support/run_tool.hpp"

namespace test_support {

// Whether any socket of the process is connected to an X server's. The other ends of the X
// server's connections are named after its socket: a socket of the process whose peer is one of
// those is a connection to it.
[[nodiscard]] inline bool is_connected_to_x(qint64 pid) {
    QSet<QString> sockets;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::System)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        if (target.startsWith(QStringLiteral("socket:["))) {
            sockets.insert(target.mid(8).chopped(1));
        }
    }
    const tool_result ss = run_tool(QStringLiteral("ss"), {QStringLiteral("-xn")});
    // Without ss every program would seem to hold no connection: that can't pass.
    if (!ss.has_succeeded()) {
        qFatal("ss -xn failed: %s", ss.errors.constData());
    }
    const QStringList lines = QString::fromUtf8(ss.output).split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        // u_str ESTAB 0 0 /tmp/.X11-unix/X1 23456 * 23457
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        return fields.size() >= 8 && fields[4].contains(QStringLiteral(".X11-unix/X")) &&
               sockets.contains(fields[7]);
    });
}

// The window's program as a process of its own, started as a desktop starts it: the command
// without options, and without the test's own choice of Qt's platform, only the user's.
class window_program {
public:
    explicit window_program(QProcessEnvironment environment,
                            const QString& user_platform = QString()) {
        environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the test's own choice
        if (!user_platform.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), user_platform);
        }
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(MOUSE_COORDS_BINARY), {});
    }
    ~window_program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    window_program(const window_program&) = delete;
    window_program& operator=(const window_program&) = delete;

    // Whether the program ends within the time. It may have ended already, while the test
    // processed events (waiting for a compositor's answer, say), where QProcess's own wait
    // would answer no.
    [[nodiscard]] bool has_ended_within(int ms) {
        return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
    }

    // Qt's X11 platform keeps its connection for the window's life; a Wayland window has none.
    [[nodiscard]] bool is_connected_to_x() const {
        return test_support::is_connected_to_x(process.processId());
    }

    QProcess process;
};

} // namespace test_support
