#include "kwin_sink_caller.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>

#include "support/bus_call.hpp"

namespace test_support {
namespace {

const QString sink_parent = QStringLiteral("/io/github/mousecoords");

QString bus_name_of(qint64 pid) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (const QString& name : bus->registeredServiceNames().value()) {
        if (name.startsWith(QLatin1Char(':')) && bus->servicePid(name).value() == pid) {
            return name;
        }
    }
    return {};
}

} // namespace

std::optional<kwin_sink> kwin_sink_of(qint64 pid) {
    const QString bus_name = bus_name_of(pid);
    if (bus_name.isEmpty()) {
        return std::nullopt;
    }
    const QDBusMessage reply = session_bus_call(QDBusMessage::createMethodCall(
        bus_name, sink_parent, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect")));
    const QRegularExpressionMatch child =
        QRegularExpression(QStringLiteral(R"re(<node name="(KWinPointer\d+)")re"))
            .match(reply.arguments().value(0).toString());
    if (!child.hasMatch()) {
        return std::nullopt;
    }
    return kwin_sink{bus_name, sink_parent + QLatin1Char('/') + child.captured(1)};
}

QDBusMessage call_as_another_program(const kwin_sink& sink, const QVariantList& arguments) {
    const QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                QStringLiteral("another-program"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        sink.bus_name, sink.path, QStringLiteral("io.github.mousecoords.KWinPointer"),
        QStringLiteral("position"));
    call.setArguments(arguments);
    return bus_call(other, call);
}

} // namespace test_support
