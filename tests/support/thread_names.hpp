#pragma once

#include <optional>

#include <sys/syscall.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

namespace test_support {

// The /proc folder of the process's thread of that name: the program names its sampling
// thread, so a test sees a run from outside.
inline std::optional<QString> thread_named(qint64 pid, const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            return tasks.filePath(task);
        }
    }
    return std::nullopt;
}

inline bool has_thread_named(qint64 pid, const QByteArray& name) {
    return thread_named(pid, name).has_value();
}

// Whether that thread is blocked in a wait: for the sampler, a run waiting out its interval,
// which is a condition variable's wait (a futex) so that a stop can cut it short.
inline bool is_thread_asleep(qint64 pid, const QByteArray& name) {
    const std::optional<QString> task = thread_named(pid, name);
    QFile syscall(task.value_or(QString()) + QStringLiteral("/syscall"));
    if (!task || !syscall.open(QIODevice::ReadOnly)) {
        return false;
    }
    const int number = syscall.readAll().split(' ').value(0).toInt();
    return number == SYS_futex || number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

} // namespace test_support
