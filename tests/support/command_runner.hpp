#pragma once

#include <functional>

#include <csignal>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "thread_names.hpp"
#include "wait_for.hpp"

namespace test_support {

// mouse-coords run as a command of the terminal, to its end.
struct finished_command {
    int status = -1; // -1: it crashed or didn't end in time
    QString output;
    QString errors;
};

// mouse-coords started as a command, for a test to signal while it runs.
class running_command {
public:
    running_command(const QStringList& arguments, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(MOUSE_COORDS_BINARY), arguments);
    }
    ~running_command() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    running_command(const running_command&) = delete;
    running_command& operator=(const running_command&) = delete;

    // Waits until the run waits out an interval, and whatever else is_ready asks for holds.
    bool wait_until_asleep(const std::function<bool()>& is_ready = {}) {
        return process_.waitForStarted() && wait_for([&] {
                   return (!is_ready || is_ready()) &&
                          is_thread_asleep(process_.processId(), "sampler");
               });
    }

    // Waits until the command has written text to its standard output.
    bool wait_for_output(const QString& text) {
        return wait_for([&] {
            output_ += process_.readAllStandardOutput();
            return QString::fromUtf8(output_).contains(text);
        });
    }

    bool send(int signal_number) {
        // Once it has ended there is no process: pid 0 would signal the test's own group.
        const auto pid = static_cast<pid_t>(process_.processId());
        return pid > 0 && ::kill(pid, signal_number) == 0;
    }

    [[nodiscard]] qint64 pid() const { return process_.processId(); }

    bool is_running() {
        process_.waitForFinished(0);
        return process_.state() != QProcess::NotRunning;
    }

    // What it has written to standard output so far; finish() still returns all of it.
    QString output_so_far() {
        process_.waitForReadyRead(20);
        output_ += process_.readAllStandardOutput();
        return QString::fromUtf8(output_);
    }

    // Waits for the end; status -1 when it crashed or didn't end in time.
    finished_command finish() {
        // An event loop run meanwhile may have seen the process end already.
        const bool has_ended =
            process_.state() == QProcess::NotRunning || process_.waitForFinished(20000);
        if (!has_ended || process_.exitStatus() != QProcess::NormalExit) {
            process_.kill();
            process_.waitForFinished();
        }
        output_ += process_.readAllStandardOutput();
        return {has_ended && process_.exitStatus() == QProcess::NormalExit ? process_.exitCode()
                                                                           : -1,
                QString::fromUtf8(output_), QString::fromUtf8(process_.readAllStandardError())};
    }

private:
    QProcess process_;
    QByteArray output_;
};

inline finished_command run_command(const QStringList& arguments,
                                    const QProcessEnvironment& environment) {
    return running_command(arguments, environment).finish();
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
