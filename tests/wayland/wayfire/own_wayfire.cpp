/*
 * Runs a private headless Wayfire as a child process. The constructor writes its config and starts
 * it without waiting, so is_up must be called, and succeed, before the pointer is moved or the
 * sockets are used. Config, log and both sockets lie in one temporary folder, from which their
 * paths are derived. The virtual pointer is made at the first move and dropped before the process
 * is ended.
 */
#include "own_wayfire.hpp"

#include <csignal>

#include <QFile>
#include <QFileInfo>
#include <QRect>

#include "support/command_runner.hpp"
#include "support/wait_for.hpp"

namespace test_support {

own_wayfire::own_wayfire(const QString& plugins) {
    QFile config(folder_.filePath(QStringLiteral("wayfire.ini")));
    if (!config.open(QIODevice::WriteOnly)) {
        // Nothing is started then, and is_up later returns false because no socket appears.
        return;
    }
    config.write("[core]\nplugins = " + plugins.toUtf8() + "\nxwayland = false\n");
    // Closing writes the buffered text out before Wayfire reads the file.
    config.close();
    QProcessEnvironment environment = environment_without_x();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
    for (const char* name : {"WAYLAND_DISPLAY", "WAYFIRE_SOCKET", "WAYFIRE_CONFIG_FILE"}) {
        environment.remove(QString::fromUtf8(name));
    }
    process_.setProcessEnvironment(environment);
    // With the channels merged, the log file also gets the standard error, so is_up can show it
    // after a failed start.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_.filePath(QStringLiteral("wayfire.log")));
    process_.start(QStringLiteral("wayfire"), {QStringLiteral("-c"), config.fileName()});
}

own_wayfire::~own_wayfire() {
    hand_.reset();
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

QString own_wayfire::wayland_display() const {
    return folder_.filePath(QStringLiteral("wayland-1"));
}

std::string own_wayfire::ipc_socket() const {
    return folder_.filePath(QStringLiteral("wayfire-wayland-1-.socket")).toStdString();
}

bool own_wayfire::is_up() {
    const bool is_up = wait_for([this] {
        return QFileInfo::exists(wayland_display()) &&
               QFileInfo::exists(QString::fromStdString(ipc_socket()));
    });
    if (!is_up) {
        QFile log(folder_.filePath(QStringLiteral("wayfire.log")));
        qWarning("Wayfire did not start: %s",
                 log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "");
    }
    return is_up;
}

bool own_wayfire::move_to(QPoint place) {
    if (!hand_) {
        // The virtual pointer connects to $WAYLAND_DISPLAY, the session's otherwise.
        const QByteArray session_display = qgetenv("WAYLAND_DISPLAY");
        // Changed just while the pointer connects, since the variable holds for the whole test
        // process.
        qputenv("WAYLAND_DISPLAY", wayland_display().toUtf8());
        hand_ = std::make_unique<wlr_virtual_pointer>();
        qputenv("WAYLAND_DISPLAY", session_display);
    }
    return hand_->move_to(place, QRect(0, 0, 1280, 720));
}

QProcessEnvironment own_wayfire::command_environment() const {
    QProcessEnvironment environment = environment_without_x();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland_display());
    environment.insert(QStringLiteral("WAYFIRE_SOCKET"), QString::fromStdString(ipc_socket()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    return environment;
}

bool own_wayfire::end(int signal_number) {
    hand_.reset();
    // processId() is 0 when nothing runs, and kill() with 0 would signal the test's own process
    // group, hence the check for a positive pid.
    const auto pid = static_cast<pid_t>(process_.processId());
    return pid > 0 && ::kill(pid, signal_number) == 0 && process_.waitForFinished(10000);
}

} // namespace test_support
