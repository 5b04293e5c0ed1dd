#include "mutter_pointer_reader.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "wayland/mutter/monitor_layout.hpp"
#include "wayland/mutter/stream_requests.hpp"

namespace wayland {
namespace {

using namespace std::chrono_literals;

const QString screen_cast_service = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString screen_cast_path = QStringLiteral("/org/gnome/Mutter/ScreenCast");
const QString screen_cast_interface = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString session_interface = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString display_config_interface = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString display_config_path = QStringLiteral("/org/gnome/Mutter/DisplayConfig");

// Since version 2 a stream can carry the cursor as metadata ("cursor-mode").
constexpr int oldest_usable_version = 2;
constexpr std::uint32_t cursor_as_metadata = 2;
// mutter answers within milliseconds; one that takes longer has hung.
constexpr int call_timeout_ms = 5000;
// How long mutter may take to start its streams, and then to send the first position.
constexpr auto stream_start_timeout = 3s;
constexpr auto first_position_timeout = 3s;

const std::string screen_cast_name = "GNOME の画面共有機能（org.gnome.Mutter.ScreenCast）";
// A reading after release(): the program is on its way out.
using sampling::released_description;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string dbus_error(const QDBusMessage& reply) {
    return "（" + reply.errorMessage().toStdString() + "）";
}

QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments,
                  const std::string& failure) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply =
        QDBusConnection::sessionBus().call(message, QDBus::Block, call_timeout_ms);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        fail(failure + dbus_error(reply));
    }
    return reply;
}

QVariant first_argument(const QDBusMessage& reply, const std::string& failure) {
    if (reply.arguments().isEmpty()) {
        fail(failure);
    }
    return reply.arguments().constFirst();
}

// The connection that owns mutter's screen cast now, by its unique name. Every call goes to
// it, and only what it sends is taken: a well-known name passes to whoever takes it next (a
// restarted mutter, or any program once mutter is gone), and a session and its streams are
// the connection's that made them. The layout too is asked of it, so that it is the layout of
// the monitors it casts.
QString screen_cast_owner() {
    const std::string failure = screen_cast_name + "を使えません";
    const QDBusMessage reply =
        call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"),
             {screen_cast_service}, failure);
    QString owner = first_argument(reply, failure).toString();
    if (owner.isEmpty()) {
        fail(failure);
    }
    return owner;
}

void check_version(const QString& owner) {
    const QDBusMessage reply =
        call(owner, screen_cast_path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {screen_cast_interface, QStringLiteral("Version")},
             screen_cast_name + "を使えません");
    const QVariant version =
        qvariant_cast<QDBusVariant>(first_argument(reply, screen_cast_name + "を使えません"))
            .variant();
    bool is_number = false;
    const int number = version.toInt(&is_number);
    if (!is_number || number < oldest_usable_version) {
        fail(screen_cast_name + "のバージョン（" + version.toString().toStdString() +
             "）が古く、マウスポインターの位置を受け取れません");
    }
}

std::vector<monitor_place> read_layout(const QString& owner) {
    return monitor_places(call(
        owner, display_config_path, display_config_interface, QStringLiteral("GetCurrentState"),
        {}, "GNOME の画面構成（org.gnome.Mutter.DisplayConfig）を読み取れません"));
}

QString object_path(const QDBusMessage& reply, const std::string& failure) {
    QString path = qvariant_cast<QDBusObjectPath>(first_argument(reply, failure)).path();
    if (path.isEmpty()) {
        fail(failure);
    }
    return path;
}

void stop_session(const mutter_pointer_reader::session_ref& session) noexcept {
    if (session.owner.empty() || session.path.empty()) {
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromStdString(session.owner), QString::fromStdString(session.path),
        session_interface, QStringLiteral("Stop"));
    // Nothing to do about a failure: the session ends anyway with this program's connection.
    QDBusConnection::sessionBus().call(message, QDBus::Block, call_timeout_ms);
}

} // namespace

// A screen-cast stream's object, for its one signal: the PipeWire node it sends on.
class screen_cast_stream final : public QDBusAbstractInterface {
    Q_OBJECT

public:
    screen_cast_stream(const QString& owner, const QString& path)
        : QDBusAbstractInterface(owner, path, "org.gnome.Mutter.ScreenCast.Stream",
                                 QDBusConnection::sessionBus(), nullptr) {}

signals:
    // Named as mutter's signal is: QtDBus connects it by that name, and hands over the
    // message it came in last.
    void PipeWireStreamAdded(uint node_id, // NOLINT(readability-identifier-naming)
                             const QDBusMessage& message);
};

namespace {

// Records each monitor, starts the session and waits for the nodes. Connecting to each
// stream's signal before Start means none can be missed; the signals are delivered by an
// event loop on this thread.
std::vector<pipewire_cursor_streams::source>
start_streams(const QString& owner, const QString& session,
              const std::vector<monitor_place>& places, const std::atomic<bool>& is_released) {
    const std::string failure = "GNOME の画面共有を始められません";
    std::vector<std::unique_ptr<screen_cast_stream>> streams;
    std::vector<std::optional<std::uint32_t>> nodes(places.size());
    std::size_t nodes_left = places.size();
    QEventLoop loop;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const QVariantMap properties{
            {QStringLiteral("cursor-mode"), QVariant::fromValue(cursor_as_metadata)}};
        const QDBusMessage reply =
            call(owner, session, session_interface, QStringLiteral("RecordMonitor"),
                 {QString::fromStdString(places[i].connector), properties}, failure);
        const QString stream = object_path(reply, failure);
        streams.push_back(std::make_unique<screen_cast_stream>(owner, stream));
        // QtDBus matches the sender and the path itself; they are checked here again, as the
        // node named is where a PipeWire stream connects, and no one but mutter may name it.
        QObject::connect(streams.back().get(), &screen_cast_stream::PipeWireStreamAdded, &loop,
                         [&nodes, &nodes_left, &loop, i, owner,
                          stream](uint node_id, const QDBusMessage& message) {
                             if (message.service() != owner || message.path() != stream ||
                                 nodes[i]) {
                                 return;
                             }
                             nodes[i] = node_id;
                             if (--nodes_left == 0) {
                                 loop.quit();
                             }
                         });
    }
    call(owner, session, session_interface, QStringLiteral("Start"), {}, failure);

    const QDeadlineTimer deadline(stream_start_timeout);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || is_released) {
            loop.quit();
        }
    });
    check.start(20ms);
    if (nodes_left > 0) {
        loop.exec();
    }
    if (nodes_left > 0) {
        fail("GNOME の画面共有のストリームが始まりません");
    }
    std::vector<pipewire_cursor_streams::source> sources;
    sources.reserve(places.size());
    // Past the failure above, every monitor has its node.
    for (std::size_t i = 0; i < places.size(); ++i) {
        sources.push_back({*nodes[i], places[i]}); // NOLINT(bugprone-unchecked-optional-access)
    }
    return sources;
}

} // namespace

mutter_pointer_reader::~mutter_pointer_reader() {
    release();
}

void mutter_pointer_reader::run_begins(std::chrono::nanoseconds interval) noexcept {
    run_interval_ = interval;
    if (is_set_up_.load(std::memory_order_acquire) || is_released_ || run_set_up_.valid()) {
        return;
    }
    try {
        run_set_up_ = std::async(std::launch::async, [this] { set_up(); });
    } catch (const std::system_error&) {
        // No thread for it: the first reading sets up, as outside a run.
        run_set_up_ = {};
    }
}

void mutter_pointer_reader::run_ended() noexcept {
    if (run_set_up_.valid()) {
        // A set-up that failed gave back what it had taken; its error goes with the future.
        run_set_up_.wait();
        run_set_up_ = {};
    }
    run_interval_.reset();
    start_over();
}

void mutter_pointer_reader::finish_set_up() {
    if (run_set_up_.valid()) {
        // Rethrows what failed the run's set-up, for this reading to fail with it.
        std::future<void> set_up_by_run = std::move(run_set_up_);
        set_up_by_run.get();
        is_set_up_.store(true, std::memory_order_release);
    }
    if (!is_set_up_.load(std::memory_order_acquire)) {
        set_up();
        is_set_up_.store(true, std::memory_order_release);
    }
}

sampling::position mutter_pointer_reader::read_position() {
    finish_set_up();
    {
        // release() may take the streams away meanwhile; it fails the store first.
        const std::lock_guard lock(mutex_);
        if (streams_) {
            streams_->keep_running();
        }
    }
    try {
        return latest_.wait(
            std::chrono::duration_cast<std::chrono::milliseconds>(first_position_timeout),
            "GNOME からマウスポインターの位置が届きません");
    } catch (const std::exception&) {
        // The next reading sets the screen cast up anew, with the monitors mutter has then.
        start_over();
        throw;
    }
}

void mutter_pointer_reader::start_over() noexcept {
    session_ref session;
    std::unique_ptr<pipewire_cursor_streams> streams;
    {
        const std::lock_guard lock(mutex_);
        if (is_released_) {
            return;
        }
        session = std::exchange(session_, {});
        streams = std::move(streams_);
        latest_.reset();
        is_set_up_ = false;
    }
    streams.reset();
    stop_session(session);
}

void mutter_pointer_reader::set_up() {
    if (is_released_) {
        fail(released_description);
    }
    const QString owner = screen_cast_owner();
    check_version(owner);
    const std::vector<monitor_place> places = read_layout(owner);
    const QString session = object_path(call(owner, screen_cast_path, screen_cast_interface,
                                             QStringLiteral("CreateSession"), {QVariantMap{}},
                                             "GNOME の画面共有を始められません"),
                                        "GNOME の画面共有を始められません");
    const session_ref made{owner.toStdString(), session.toStdString()};
    {
        const std::lock_guard lock(mutex_);
        if (!is_released_) {
            session_ = made;
        }
    }
    // Whatever fails from here on, the session goes with it, unless release() took it.
    auto give_up = [this] {
        session_ref taken;
        {
            const std::lock_guard lock(mutex_);
            taken = std::exchange(session_, {});
        }
        stop_session(taken);
    };
    try {
        if (is_released_) {
            stop_session(made);
            fail(released_description);
        }
        auto streams = std::make_unique<pipewire_cursor_streams>(
            start_streams(owner, session, places, is_released_), latest_,
            max_frames_per_second(run_interval_));
        const std::lock_guard lock(mutex_);
        if (is_released_) {
            fail(released_description);
        }
        streams_ = std::move(streams);
    } catch (...) {
        give_up();
        throw;
    }
}

void mutter_pointer_reader::release() noexcept {
    session_ref session;
    std::unique_ptr<pipewire_cursor_streams> streams;
    {
        const std::lock_guard lock(mutex_);
        is_released_ = true;
        session = std::exchange(session_, {});
        streams = std::move(streams_);
    }
    latest_.fail(released_description);
    streams.reset();
    stop_session(session);
}

std::vector<std::string> mutter_pointer_reader::stream_formats() const {
    const std::lock_guard lock(mutex_);
    return streams_ ? streams_->formats() : std::vector<std::string>{};
}

} // namespace wayland

#include "mutter_pointer_reader.moc"
