#include "accessibility_tree.hpp"

#include <atomic>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "support/bus_call.hpp"

namespace test_support {
namespace {

constexpr unsigned enabled_state = 8;  // ATSPI_STATE_ENABLED
constexpr unsigned showing_state = 25; // ATSPI_STATE_SHOWING

const QString registry_root = QStringLiteral("/org/a11y/atspi/accessible/root");

// Qt keeps D-Bus connections by name, and connectToBus() hands back the existing one for a name in
// use. A number apiece gives two trees in one process connections of their own.
std::atomic<int> next_connection{0};

// A reply without arguments counts as failed too, so a caller that gets true may take
// constFirst().
bool is_reply(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

} // namespace

accessibility_tree::accessibility_tree()
    : connection_name_(QStringLiteral("accessibility-%1").arg(next_connection++)) {
    const QDBusMessage address = session_bus_call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (!is_reply(address)) {
        error_ = QStringLiteral("no accessibility bus: ") + address.errorMessage();
        return;
    }
    bus_ = QDBusConnection::connectToBus(address.arguments().constFirst().toString(),
                                         connection_name_);
    if (!bus_.isConnected()) {
        error_ = QStringLiteral("can't connect to the accessibility bus: ") +
                 bus_.lastError().message();
    }
}

accessibility_tree::~accessibility_tree() {
    QDBusConnection::disconnectFromBus(connection_name_);
}

QDBusMessage accessibility_tree::call(const node& at, const QString& method,
                                      const QVariantList& arguments,
                                      const QString& interface) const {
    QDBusMessage message = QDBusMessage::createMethodCall(at.service, at.path, interface, method);
    message.setArguments(arguments);
    // The test's own windows are on the accessibility bus too, and their accessible objects
    // answer on this thread: a call that blocks it would wait out the call's time when the
    // tree walk asks this very process. An application that doesn't answer (one stopped, or
    // busy) costs a walk bus_answer_ms a call: a walk asks each application once.
    return bus_call(bus_, message, QDBus::BlockWithGui);
}

std::vector<accessibility_tree::node> accessibility_tree::children(const node& at) const {
    std::vector<node> found;
    const QDBusMessage reply = call(at, QStringLiteral("GetChildren"));
    if (!is_reply(reply)) {
        return found;
    }
    // The const matters: on a const QDBusArgument beginStructure() reads, on a non-const one it
    // starts writing. Reads follow the order of the message, each begin matched by its end.
    const auto list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        found.push_back({service, path.path()});
    }
    list.endArray();
    return found;
}

// Properties.Get wraps the value in a D-Bus variant, hence the second unwrapping. A failed call
// gives the same empty string as an object without a name.
QString accessibility_tree::name_of(const node& at) const {
    const QDBusMessage reply =
        call(at, QStringLiteral("Get"),
             {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")},
             QStringLiteral("org.freedesktop.DBus.Properties"));
    if (!is_reply(reply)) {
        return {};
    }
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
}

std::vector<accessibility_tree::node> accessibility_tree::applications() {
    if (!bus_.isConnected()) {
        return {};
    }
    return children({QStringLiteral("org.a11y.atspi.Registry"), registry_root});
}

// Asks the bus daemon which process owns each application's connection; an application whose owner
// it can't tell is passed over.
std::optional<accessibility_tree::node> accessibility_tree::application_of(qint64 pid) {
    for (const node& app : applications()) {
        const QDBusMessage owner =
            call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                 QStringLiteral("GetConnectionUnixProcessID"), {app.service},
                 QStringLiteral("org.freedesktop.DBus"));
        if (is_reply(owner) && owner.arguments().constFirst().toLongLong() == pid) {
            return app;
        }
    }
    // Without a connection, the reason the constructor left in error_ is the real cause and must
    // not be overwritten.
    if (bus_.isConnected()) {
        error_ = QStringLiteral("no application of process %1 on the accessibility bus").arg(pid);
    }
    return std::nullopt;
}

std::optional<accessibility_tree::node>
accessibility_tree::application_named(const QString& name) {
    for (const node& app : applications()) {
        if (name_of(app) == name) {
            return app;
        }
    }
    if (bus_.isConnected()) {
        error_ = QStringLiteral("no application named \"%1\" on the accessibility bus").arg(name);
    }
    return std::nullopt;
}

// Depth first, a node before its children, so the first match in tree order wins. The role is
// asked for only when the name fits, which spares the other nodes a D-Bus call. value(0) gives an
// empty string when there are no arguments, where constFirst() needs at least one.
std::optional<accessibility_tree::node>
accessibility_tree::search(const node& at, const QString& name, const QStringList& roles) const {
    if (name_of(at) == name &&
        roles.contains(call(at, QStringLiteral("GetRoleName")).arguments().value(0).toString())) {
        return at;
    }
    for (const node& child : children(at)) {
        if (std::optional<node> found = search(child, name, roles)) {
            return found;
        }
    }
    return std::nullopt;
}

// The error is set here and not in search(), which calls itself: a miss in one branch isn't yet a
// failure of the whole search.
std::optional<accessibility_tree::node>
accessibility_tree::find(const node& from, const QString& name, const QStringList& roles) {
    std::optional<node> found = search(from, name, roles);
    if (!found && bus_.isConnected()) {
        error_ = QStringLiteral("the tree has no %1 named \"%2\"")
                     .arg(roles.join(QStringLiteral(" or ")), name);
    }
    return found;
}

bool accessibility_tree::has_state(const node& at, unsigned state) const {
    const QDBusMessage reply = call(at, QStringLiteral("GetState"));
    if (!is_reply(reply)) {
        return false;
    }
    // Two words of 32 states each.
    const auto words = qdbus_cast<QList<std::uint32_t>>(reply.arguments().constFirst());
    // State 25 is bit 25 of word 0; state 40 would be bit 8 of word 1. The size is checked first
    // because at() must not get an index past the end.
    return words.size() > state / 32 &&
           (words.at(state / 32) & (std::uint32_t{1} << (state % 32))) != 0;
}

bool accessibility_tree::is_shown(const node& control) const {
    return has_state(control, showing_state);
}

bool accessibility_tree::is_enabled(const node& control) const {
    return has_state(control, enabled_state);
}

// The end offset -1 asks for the text up to its end. nullopt means that the call failed, while an
// empty entry gives an empty string.
std::optional<QString> accessibility_tree::text(const node& control) const {
    const QDBusMessage reply =
        call(control, QStringLiteral("GetText"), {0, -1}, QStringLiteral("org.a11y.atspi.Text"));
    if (!is_reply(reply)) {
        return std::nullopt;
    }
    return reply.arguments().constFirst().toString();
}

// True takes both a reply and the application's own yes, so a refusal and a failed call look the
// same to the caller.
bool accessibility_tree::set_text(const node& control, const QString& text) const {
    const QDBusMessage reply = call(control, QStringLiteral("SetTextContents"), {text},
                                    QStringLiteral("org.a11y.atspi.EditableText"));
    return is_reply(reply) && reply.arguments().constFirst().toBool();
}

bool accessibility_tree::press(const node& control) const {
    const QDBusMessage reply =
        call(control, QStringLiteral("DoAction"), {0}, QStringLiteral("org.a11y.atspi.Action"));
    return is_reply(reply) && reply.arguments().constFirst().toBool();
}

std::optional<QString> accessibility_tree::text_around(const node& control, const QString& method,
                                                       int offset, unsigned boundary) const {
    const QDBusMessage reply =
        call(control, method, {offset, boundary}, QStringLiteral("org.a11y.atspi.Text"));
    if (!is_reply(reply)) {
        return std::nullopt;
    }
    return reply.arguments().constFirst().toString();
}

QStringList entry_roles() {
    return {QStringLiteral("text"), QStringLiteral("entry")};
}

QStringList button_roles() {
    return {QStringLiteral("push button"), QStringLiteral("button")};
}

} // namespace test_support
