#pragma once

#include <fstream>
#include <functional>
#include <string>

#include <csignal>

#include <QProcess>
#include <QRegularExpression>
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
        return process_.waitForStarted() && wait_for("command asleep between readings", [&] {
                   return (!is_ready || is_ready()) &&
                          is_thread_asleep(process_.processId(), "sampler");
               });
    }

    // Waits until the command has written text to its standard output.
    bool wait_for_output(const QString& text) {
        return wait_for("text on the command's output", [&] {
            output_ += process_.readAllStandardOutput();
            return QString::fromUtf8(output_).contains(text);
        });
    }

    bool send(int signal_number) {
        // Once it has ended there is no process: pid 0 would signal the test's own group.
        const auto pid = static_cast<pid_t>(process_.processId());
        return pid > 0 && ::kill(pid, signal_number) == 0;
    }

    // Waits until the process has taken the signal: it is pending no longer. A second signal
    // of a kind sent before the first is taken would arrive as one with it.
    bool wait_until_taken(int signal_number) {
        const std::string status = "/proc/" + std::to_string(pid()) + "/status";
        const unsigned long long bit = 1ULL << (signal_number - 1);
        return wait_for([&] {
            std::ifstream file(status);
            for (std::string line; std::getline(file, line);) {
                // The process's own pending signals, and those of its main thread.
                if ((line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) &&
                    (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                    return false;
                }
            }
            return true;
        });
    }

    [[nodiscard]] qint64 pid() const { return process_.processId(); }

    // The file names of the shared libraries the process has mapped, from the kernel's own
    // list of its mappings (a file of /proc tells no size, which QFile goes by: read as a
    // stream).
    [[nodiscard]] QStringList mapped_libraries() const {
        std::ifstream maps("/proc/" + std::to_string(pid()) + "/maps");
        QStringList names;
        for (std::string line; std::getline(maps, line);) {
            const std::size_t slash = line.rfind('/');
            const QString name = slash == std::string::npos
                                     ? QString()
                                     : QString::fromStdString(line.substr(slash + 1));
            if (name.contains(QStringLiteral(".so")) && !names.contains(name)) {
                names << name;
            }
        }
        return names;
    }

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

// Of a process's libraries, those that only a window needs: Qt's GUI, widgets and platform
// plugins, fonts and GL.
inline QStringList libraries_of_a_window(const QStringList& libraries) {
    static const QRegularExpression window_parts(QStringLiteral(
        "^(libQt6(Gui|Widgets|XcbQpa|WaylandClient|OpenGL)|libq[a-z]+\\.so|libfontconfig|"
        "libfreetype|libharfbuzz|libEGL|libGLX|libGL\\.|libxkbcommon)"));
    QStringList found;
    for (const QString& library : libraries) {
        if (window_parts.match(library).hasMatch()) {
            found << library;
        }
    }
    return found;
}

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
