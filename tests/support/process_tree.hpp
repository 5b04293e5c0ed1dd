#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace test_support {

// Whether a process named command (as /proc/PID/comm names it: "Xwayland") runs below the
// process root: one of its children, or theirs. A runner starts a session's every process below
// itself, and a compositor its Xwayland below its own.
inline bool has_process_below(qint64 root, const QByteArray& command) {
    for (const QFileInfo& task :
         QDir(QStringLiteral("/proc/%1/task").arg(root)).entryInfoList(QDir::Dirs)) {
        QFile children(task.filePath() + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (child.trimmed().isEmpty()) {
                continue;
            }
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
            if ((comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == command) ||
                has_process_below(child.toLongLong(), command)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace test_support
