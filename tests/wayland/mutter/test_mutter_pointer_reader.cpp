// The mutter reader against a stand-in for mutter's screen cast and display configuration on a
// private bus: whose word it takes for the PipeWire node a stream sends on, and for the layout.
// Nothing listens for PipeWire here, so a reader that takes a node goes on to fail at PipeWire;
// one that takes none waits for the stream and fails with that. The real mutter is in
// test_mutter_session.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTemporaryDir>
#include <QTest>

#include "private_session_bus.hpp"
#include "support/wait_for.hpp"
#include "wayland/mutter/mutter_pointer_reader.hpp"

namespace {

const QString screen_cast_service = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString display_config_service = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString session_path = QStringLiteral("/org/gnome/Mutter/ScreenCast/Session/u1");
const QString stream_path = QStringLiteral("/org/gnome/Mutter/ScreenCast/Stream/u1");

// GetCurrentState's parts: a((ssss)a(siiddada{sv})a{sv}) for the monitors,
// a(iiduba(ssss)a{sv}) for the logical monitors.
struct monitor_identity {
    QString connector;
    QString vendor;
    QString product;
    QString serial;
};
struct monitor_mode {
    QString id;
    int width = 0;
    int height = 0;
    double refresh_rate = 60;
    double preferred_scale = 1;
    QList<double> supported_scales{1};
    QVariantMap properties;
};
struct monitor {
    monitor_identity identity;
    QList<monitor_mode> modes;
    QVariantMap properties;
};
struct logical_monitor {
    int x = 0;
    int y = 0;
    double scale = 1;
    uint transform = 0;
    bool is_primary = true;
    QList<monitor_identity> monitors;
    QVariantMap properties;
};

} // namespace

Q_DECLARE_METATYPE(monitor_identity)
Q_DECLARE_METATYPE(monitor_mode)
Q_DECLARE_METATYPE(monitor)
Q_DECLARE_METATYPE(logical_monitor)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const monitor_identity& identity) {
    out.beginStructure();
    out << identity.connector << identity.vendor << identity.product << identity.serial;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, monitor_identity& identity) {
    in.beginStructure();
    in >> identity.connector >> identity.vendor >> identity.product >> identity.serial;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const monitor_mode& mode) {
    out.beginStructure();
    out << mode.id << mode.width << mode.height << mode.refresh_rate << mode.preferred_scale
        << mode.supported_scales << mode.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, monitor_mode& mode) {
    in.beginStructure();
    in >> mode.id >> mode.width >> mode.height >> mode.refresh_rate >> mode.preferred_scale >>
        mode.supported_scales >> mode.properties;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const monitor& each) {
    out.beginStructure();
    out << each.identity << each.modes << each.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, monitor& each) {
    in.beginStructure();
    in >> each.identity >> each.modes >> each.properties;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const logical_monitor& each) {
    out.beginStructure();
    out << each.x << each.y << each.scale << each.transform << each.is_primary << each.monitors
        << each.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, logical_monitor& each) {
    in.beginStructure();
    in >> each.x >> each.y >> each.scale >> each.transform >> each.is_primary >> each.monitors >>
        each.properties;
    in.endStructure();
    return in;
}

// Who says which PipeWire node the reader's stream sends on, once the session has started.
enum class node_teller {
    mutter,                        // the connection that made the session
    another_connection,            // a program beside it on the bus
    new_owner_of_the_name,         // one that took org.gnome.Mutter.ScreenCast since
    mutter_at_another_stream_path, // mutter, for a stream that isn't the reader's
};

// A connection of the test's own on the private bus, answering as mutter's objects do. One
// answers for mutter; another stands for any other program.
class fake_mutter final : public QDBusVirtualObject {
public:
    explicit fake_mutter(const QString& name)
        : bus_(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                             name)) {
        bus_.registerVirtualObject(QStringLiteral("/org/gnome/Mutter"), this,
                                   QDBusConnection::SubPath);
    }

    QDBusConnection& bus() { return bus_; }

    void serve(bool is_screen_cast, bool is_display_config) {
        const std::lock_guard lock(mutex_);
        is_screen_cast_ = is_screen_cast;
        is_display_config_ = is_display_config;
        is_started_ = false;
        is_stopped_ = false;
    }
    [[nodiscard]] bool is_started() {
        const std::lock_guard lock(mutex_);
        return is_started_;
    }
    [[nodiscard]] bool is_stopped() {
        const std::lock_guard lock(mutex_);
        return is_stopped_;
    }

    // Says that the stream at path sends on node_id: to everyone listening, and to the
    // reader's connection alone.
    void tell_node(const QString& path, uint node_id) {
        QDBusMessage broadcast =
            QDBusMessage::createSignal(path, QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
                                       QStringLiteral("PipeWireStreamAdded"));
        broadcast << node_id;
        bus_.send(broadcast);
        QDBusMessage targeted = QDBusMessage::createTargetedSignal(
            QDBusConnection::sessionBus().baseService(), path,
            QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
            QStringLiteral("PipeWireStreamAdded"));
        targeted << node_id;
        bus_.send(targeted);
    }

    [[nodiscard]] QString introspect(const QString& /*path*/) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const std::lock_guard lock(mutex_);
        const QString member = message.member();
        const bool is_display_config = message.interface() == display_config_service;
        if (is_display_config ? !is_display_config_ : !is_screen_cast_) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error."
                                                                    "UnknownObject"),
                                                     QStringLiteral("no such object here")));
            return true;
        }
        QVariantList answer;
        if (member == QStringLiteral("Get")) {
            answer << QVariant::fromValue(QDBusVariant(4));
        } else if (member == QStringLiteral("GetCurrentState")) {
            answer = current_state();
        } else if (member == QStringLiteral("CreateSession")) {
            answer << QVariant::fromValue(QDBusObjectPath(session_path));
        } else if (member == QStringLiteral("RecordMonitor")) {
            answer << QVariant::fromValue(QDBusObjectPath(stream_path));
        } else if (member == QStringLiteral("Start")) {
            is_started_ = true;
        } else if (member == QStringLiteral("Stop")) {
            is_stopped_ = true;
        }
        connection.send(message.createReply(answer));
        return true;
    }

private:
    // One 1280×720 monitor, in a physical layout.
    static QVariantList current_state() {
        monitor_mode mode;
        mode.id = QStringLiteral("1280x720@60");
        mode.width = 1280;
        mode.height = 720;
        mode.properties = {{QStringLiteral("is-current"), true}};
        const monitor_identity identity{QStringLiteral("Meta-0"),
                                        QStringLiteral("MetaProducts Inc."),
                                        QStringLiteral("MetaMonitor"), QStringLiteral("0x123456")};
        const QList<monitor> monitors{{identity, {mode}, {}}};
        logical_monitor logical;
        logical.monitors = {identity};
        const QList<logical_monitor> logical_monitors{logical};
        return {uint{1}, QVariant::fromValue(monitors), QVariant::fromValue(logical_monitors),
                QVariantMap{{QStringLiteral("layout-mode"), uint{2}}}};
    }

    QDBusConnection bus_;
    std::mutex mutex_;
    bool is_screen_cast_ = false;
    bool is_display_config_ = false;
    bool is_started_ = false;
    bool is_stopped_ = false;
};

// The stand-ins, made once the application object exists and never destroyed: Qt's bus thread
// reads a registered object's metadata under Qt's own locks, which ThreadSanitizer can't see.
fake_mutter& mutter() {
    static auto* const instance = new fake_mutter(QStringLiteral("fake-mutter"));
    return *instance;
}
fake_mutter& other_program() {
    static auto* const instance = new fake_mutter(QStringLiteral("other-program"));
    return *instance;
}

// Runs the stand-ins for one test, mutter with both names unless the layout is another's.
class mutter_running {
public:
    explicit mutter_running(bool is_layout_mutters) {
        mutter().serve(true, is_layout_mutters);
        other_program().serve(false, !is_layout_mutters);
        mutter().bus().registerService(screen_cast_service);
        (is_layout_mutters ? mutter() : other_program())
            .bus()
            .registerService(display_config_service);
    }
    ~mutter_running() {
        for (fake_mutter* each : {&mutter(), &other_program()}) {
            each->bus().unregisterService(screen_cast_service);
            each->bus().unregisterService(display_config_service);
        }
    }
    mutter_running(const mutter_running&) = delete;
    mutter_running& operator=(const mutter_running&) = delete;
};

// The reading's failure, on a thread of its own, as the sampling thread reads, while this
// thread serves the stand-ins and does what action does once the session has started.
template <typename Action>
std::string failed_reading(wayland::mutter_pointer_reader& reader, Action at_start) {
    std::string failure;
    std::atomic<bool> is_done{false};
    std::thread worker([&] {
        try {
            reader.read_position();
            failure = "a position was read";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        is_done = true;
    });
    if (test_support::wait_for([&] { return mutter().is_started() || is_done; }) &&
        mutter().is_started()) {
        at_start();
    }
    test_support::wait_for([&] { return is_done.load(); });
    worker.join();
    return failure;
}

} // namespace

Q_DECLARE_METATYPE(node_teller)

class test_mutter_pointer_reader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_node_is_taken_from_mutter_alone_data();
    void the_node_is_taken_from_mutter_alone();
    void the_layout_is_taken_from_the_screen_casts_owner();
};

void test_mutter_pointer_reader::initTestCase() {
    qDBusRegisterMetaType<monitor_identity>();
    qDBusRegisterMetaType<monitor_mode>();
    qDBusRegisterMetaType<monitor>();
    qDBusRegisterMetaType<logical_monitor>();
    qDBusRegisterMetaType<QList<monitor_identity>>();
    qDBusRegisterMetaType<QList<monitor_mode>>();
    qDBusRegisterMetaType<QList<monitor>>();
    qDBusRegisterMetaType<QList<logical_monitor>>();
}

void test_mutter_pointer_reader::the_node_is_taken_from_mutter_alone_data() {
    QTest::addColumn<node_teller>("teller");
    QTest::addColumn<QString>("failure");
    // Past the node, the reader connects to PipeWire, which isn't there.
    QTest::newRow("mutter's connection, for the reader's stream: the node taken")
        << node_teller::mutter << QString::fromUtf8("PipeWire");
    const QString no_node = QString::fromUtf8("GNOME の画面共有のストリームが始まりません");
    QTest::newRow("another program's connection") << node_teller::another_connection << no_node;
    QTest::newRow("a program that took mutter's name after the session began")
        << node_teller::new_owner_of_the_name << no_node;
    QTest::newRow("mutter's connection, for a stream not the reader's")
        << node_teller::mutter_at_another_stream_path << no_node;
}

void test_mutter_pointer_reader::the_node_is_taken_from_mutter_alone() {
    QFETCH(node_teller, teller);
    QFETCH(QString, failure);
    const mutter_running running(true);
    wayland::mutter_pointer_reader reader;

    const std::string description = failed_reading(reader, [teller] {
        switch (teller) {
        case node_teller::mutter:
            mutter().tell_node(stream_path, 42);
            break;
        case node_teller::another_connection:
            other_program().tell_node(stream_path, 1111);
            break;
        case node_teller::new_owner_of_the_name:
            mutter().bus().unregisterService(screen_cast_service);
            other_program().bus().registerService(screen_cast_service);
            other_program().tell_node(stream_path, 1111);
            break;
        case node_teller::mutter_at_another_stream_path:
            mutter().tell_node(QStringLiteral("/org/gnome/Mutter/ScreenCast/Stream/u2"), 1111);
            break;
        }
    });

    QVERIFY2(QString::fromStdString(description).contains(failure), description.c_str());
    // The session goes back to the connection that made it.
    QVERIFY(test_support::wait_for([] { return mutter().is_stopped(); }));
}

void test_mutter_pointer_reader::the_layout_is_taken_from_the_screen_casts_owner() {
    // Another program holds org.gnome.Mutter.DisplayConfig: its layout is no layout of the
    // monitors mutter casts.
    const mutter_running running(false);
    wayland::mutter_pointer_reader reader;

    const std::string description =
        failed_reading(reader, [] { mutter().tell_node(stream_path, 42); });

    QVERIFY2(QString::fromStdString(description)
                 .startsWith(QString::fromUtf8("GNOME の画面構成（org.gnome.Mutter.DisplayConfig）"
                                               "を読み取れません")),
             description.c_str());
    QVERIFY(!mutter().is_started());
}

int main(int argc, char* argv[]) {
    test_support::private_session_bus bus;
    // No PipeWire of the user's: a reader that takes a node fails to reach PipeWire.
    const QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("PIPEWIRE_REMOTE", QByteArrayLiteral("mouse-coords-no-such-pipewire"));
    QCoreApplication app(argc, argv);
    test_mutter_pointer_reader test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mutter_pointer_reader.moc"
