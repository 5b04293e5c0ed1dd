// Answers, on a GNOME Shell test session's bus, what GNOME Shell asks the systemd user manager
// that runs a desktop session: whether IBus's unit exists (where it doesn't, GNOME Shell starts
// ibus-daemon itself), and, as Xwayland comes and goes, to start and stop the targets of the
// X11 services. run_in_gnome_shell.sh starts it before GNOME Shell and runs IBus as that unit.
//
// Usage: systemd_user_stand_in UNIT...
// The units named are loaded; any other is unknown, as to systemd one it has no file for.
// GetUnit gives a loaded unit's path; StartUnit and StopUnit start and stop a target, whose job
// is done at once (the sessions run none of a target's services), and refuse a service, which
// the runner starts and stops itself. Anything else is refused as an unknown method or object.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSet>
#include <QStringList>
#include <QTimer>

namespace {

const QString manager_path = QStringLiteral("/org/freedesktop/systemd1");
const QString manager_interface = QStringLiteral("org.freedesktop.systemd1.Manager");

// systemd's own escaping of a unit's name in its object path (bus_label_escape): every byte but
// a letter or a digit as _ and two hex digits.
QString unit_path(const QString& unit) {
    QString label;
    for (const char byte : unit.toUtf8()) {
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9')) {
            label += QLatin1Char(byte);
        } else {
            label += QStringLiteral("_%1").arg(static_cast<unsigned char>(byte), 2, 16,
                                               QLatin1Char('0'));
        }
    }
    return manager_path + QStringLiteral("/unit/") + label;
}

class systemd_manager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    explicit systemd_manager(const QStringList& units)
        : units_(units.begin(), units.end()) {}

public slots:
    Q_SCRIPTABLE QDBusObjectPath GetUnit(const QString& name) {
        log(QStringLiteral("GetUnit"), name);
        if (!units_.contains(name)) {
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("Unit %1 not loaded.").arg(name));
            return {};
        }
        return QDBusObjectPath(unit_path(name));
    }

    Q_SCRIPTABLE QDBusObjectPath StartUnit(const QString& name, const QString& mode) {
        log(QStringLiteral("StartUnit"), name);
        return job_for(name, mode);
    }

    Q_SCRIPTABLE QDBusObjectPath StopUnit(const QString& name, const QString& mode) {
        log(QStringLiteral("StopUnit"), name);
        return job_for(name, mode);
    }

private:
    // A job for a target, reported done once its path has gone back: the caller waits for a
    // JobRemoved naming the path it was given, and one that came first would go unheard.
    QDBusObjectPath job_for(const QString& name, const QString& mode) {
        if (!units_.contains(name)) {
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("Unit %1 not found.").arg(name));
            return {};
        }
        if (mode != QStringLiteral("replace") && mode != QStringLiteral("fail")) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                           QStringLiteral("Job mode %1 invalid.").arg(mode));
            return {};
        }
        if (!name.endsWith(QStringLiteral(".target"))) {
            sendErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                QStringLiteral("Unit %1 is started and stopped by the session.").arg(name));
            return {};
        }
        const uint id = ++last_job_;
        const QString job = manager_path + QStringLiteral("/job/%1").arg(id);
        QTimer::singleShot(0, this, [id, job, name] {
            QDBusMessage removed = QDBusMessage::createSignal(manager_path, manager_interface,
                                                              QStringLiteral("JobRemoved"));
            removed << id << QVariant::fromValue(QDBusObjectPath(job)) << name
                    << QStringLiteral("done");
            QDBusConnection::sessionBus().send(removed);
        });
        return QDBusObjectPath(job);
    }

    // One line a call in the session's log, which tells what GNOME Shell asked.
    void log(const QString& method, const QString& unit) const {
        std::fprintf(stderr, "systemd_user_stand_in: %s %s from %s\n", qPrintable(method),
                     qPrintable(unit), qPrintable(message().service()));
    }

    QSet<QString> units_;
    uint last_job_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    systemd_manager manager(QCoreApplication::arguments().mid(1));
    if (!bus.registerObject(manager_path, &manager, QDBusConnection::ExportScriptableSlots)) {
        std::fprintf(stderr, "systemd_user_stand_in: no session bus to serve on\n");
        return 1;
    }
    // Registered last, once it can answer: its owner on the bus tells the runner it is ready.
    if (!bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        std::fprintf(stderr, "systemd_user_stand_in: org.freedesktop.systemd1 is taken: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return QCoreApplication::exec();
}

#include "systemd_user_stand_in.moc"
