#pragma once

#include <optional>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "support/wait_for.hpp"

namespace test_support {

// How a tool of the session's (swaymsg, xdotool, gdbus, ss...) is run.
struct tool_options {
    int timeout_ms = 10000;
    // Events processed while it runs: a window of the test's own must answer meanwhile.
    bool keeps_events = false;
    std::optional<QProcessEnvironment> environment;
};

struct tool_result {
    int status = -1; // its exit status; -1 when it didn't start, crashed or didn't end in time
    QByteArray output;
    QByteArray errors;

    [[nodiscard]] bool has_succeeded() const { return status == 0; }
};

// Runs the tool to its end. One that can't start, or doesn't end within the time (killed
// then), is a failure and a warning that names it; a status of its own is the caller's to
// judge.
inline tool_result run_tool(const QString& program, const QStringList& arguments,
                            const tool_options& options = {}) {
    QProcess tool;
    if (options.environment) {
        tool.setProcessEnvironment(*options.environment);
    }
    tool.start(program, arguments);
    const auto has_ended = [&] {
        return options.keeps_events
                   ? wait_for([&] { return tool.state() == QProcess::NotRunning; },
                              options.timeout_ms)
                   : tool.waitForFinished(options.timeout_ms);
    };
    tool_result result;
    if (!tool.waitForStarted(options.timeout_ms)) {
        qWarning("%s can't be run: %s", qPrintable(program), qPrintable(tool.errorString()));
        return result;
    }
    if (!has_ended()) {
        qWarning("%s %s did not end within %d ms", qPrintable(program),
                 qPrintable(arguments.join(QLatin1Char(' '))), options.timeout_ms);
        tool.kill();
        tool.waitForFinished(1000);
        return result;
    }
    result.output = tool.readAllStandardOutput();
    result.errors = tool.readAllStandardError();
    if (tool.exitStatus() == QProcess::NormalExit) {
        result.status = tool.exitCode();
    }
    return result;
}

} // namespace test_support
