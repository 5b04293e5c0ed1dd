#include "kwin_pointer_reader.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <thread>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QThread>

#include <unistd.h>

#include "kwin_pointer_script.hpp"
#include "kwin_position_sink.hpp"

namespace wayland {
namespace {

const QString kwin_service = QStringLiteral("org.kde.KWin");
const QString scripting_path = QStringLiteral("/Scripting");
const QString scripting_interface = QStringLiteral("org.kde.kwin.Scripting");
const QString script_interface = QStringLiteral("org.kde.kwin.Script");
const QString sink_interface = QStringLiteral("io.github.mousecoords.KWinPointer");

// KWin answers its scripting calls at once; one that takes longer has hung, and the run ends
// with a failure rather than wait with it.
constexpr int call_timeout_ms = 3000;
// KWin calls back as soon as the script runs, but on a loaded machine it may take a while to
// get to it.
constexpr auto first_position_timeout = std::chrono::seconds(3);

using sampling::released_description;
constexpr const char* bus_lost_description = "セッションバスとの接続が切れました";
constexpr const char* load_failed_description = "KWin にスクリプトを読み込めません";

// The script, a function of its target (kwin_pointer_script.js, embedded at build time): sent
// with a first line that names the target, for the next program's clean-up, and called with it.
// The target ([bus name, object path, interface, the script's own name]) is a JSON array so that
// no name can break out of its string.
QByteArray script_for(const QJsonArray& target) {
    const QByteArray json = QJsonDocument(target).toJson(QJsonDocument::Compact);
    return "// " + json + '\n' + QByteArray(kwin_pointer_script).trimmed() + '(' + json + ");\n";
}

const QString script_file_prefix = QStringLiteral("mouse-coords-kwin-");
const QString plugin_prefix = QStringLiteral("mouse_coords_");

constexpr std::uint64_t pack(std::int32_t x, std::int32_t y) {
    return (std::uint64_t{static_cast<std::uint32_t>(x)} << 32U) | static_cast<std::uint32_t>(y);
}

// Stands in latest_ for a position that no output holds.
constexpr std::uint64_t stray_mark = pack(INT32_MIN, INT32_MIN);

sampling::position unpack(std::uint64_t packed) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32U)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(packed))};
}

// The detail is the bus's or the system's own message, when there is one.
[[noreturn]] void fail(const char* what, const QString& detail) {
    if (detail.isEmpty()) {
        throw std::runtime_error(what);
    }
    throw std::runtime_error(std::string(what) + "（" + detail.toStdString() + "）");
}

// Each reader of the process gets names of its own: a test holds several at once.
std::atomic<unsigned> next_instance{0};

QDBusMessage call_kwin(const QString& path, const QString& interface, const QString& method,
                       const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kwin_service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, call_timeout_ms);
}

bool is_error(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage;
}

QString error_text(const QDBusMessage& reply) {
    const QString message = reply.errorMessage();
    return message.isEmpty() ? reply.errorName() : message;
}

// A private directory when the session has one: the script names this process's bus address.
QString script_directory() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return runtime;
    }
    return QDir::tempPath();
}

// True also when the bus can't tell.
bool has_owner(const QString& bus_name) {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr) {
        return true;
    }
    const QDBusReply<bool> reply = bus->isServiceRegistered(bus_name);
    return !reply.isValid() || reply.value();
}

// The unique name of the connection that owns KWin's name, whose calls are KWin's.
QString kwin_owner(const QDBusConnection& bus) {
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    question << kwin_service;
    const QDBusMessage reply = bus.call(question, QDBus::Block, call_timeout_ms);
    if (is_error(reply)) {
        fail(load_failed_description, error_text(reply));
    }
    return reply.arguments().value(0).toString();
}

// What a killed program left behind: a script file whose program's bus name is gone, and the
// script it named, which normally unloads itself. Only this user's files, and only scripts of
// this program's names, are touched; a live instance's name is still owned.
void remove_leftovers(const QString& directory) {
    const QFileInfoList files =
        QDir(directory).entryInfoList({script_file_prefix + QStringLiteral("*.js")}, QDir::Files);
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (info.ownerId() != getuid() || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray first_line = file.readLine().trimmed();
        file.close();
        if (!first_line.startsWith("// ")) {
            continue;
        }
        const QJsonArray target = QJsonDocument::fromJson(first_line.mid(3)).array();
        const QString bus_name = target.at(0).toString();
        const QString plugin_name = target.at(3).toString();
        if (bus_name.isEmpty() || !plugin_name.startsWith(plugin_prefix) || has_owner(bus_name)) {
            continue;
        }
        call_kwin(scripting_path, scripting_interface, QStringLiteral("unloadScript"),
                  {plugin_name});
        file.remove();
    }
}

} // namespace

// What one loaded script holds in KWin, on the bus and on disk. Closing it gives all of it back.
struct kwin_pointer_reader::loaded_script {
    QThread thread;
    // Set by the thread as it ends, and read once it has. QThread tells its end through Qt's
    // own futex-based locks, which ThreadSanitizer can't see in a Qt not built for it: without
    // this, the checker takes the thread's last calls into the reader for ones that race with
    // what comes after it, such as a new reader built where this one was.
    std::atomic<bool> has_ended{false};
    kwin_position_sink* sink = nullptr; // lives on thread, deleted when it finishes
    QString object_path;
    QString plugin_name;
    QTemporaryFile file;
    bool is_in_kwin = false;
    bool is_registered = false;

    loaded_script() = default;
    loaded_script(const loaded_script&) = delete;
    loaded_script& operator=(const loaded_script&) = delete;
    ~loaded_script() { close(); }

    void close() noexcept {
        try {
            if (is_in_kwin) {
                is_in_kwin = false;
                call_kwin(scripting_path, scripting_interface, QStringLiteral("unloadScript"),
                          {plugin_name});
            }
            if (is_registered) {
                is_registered = false;
                QDBusConnection::sessionBus().unregisterObject(object_path);
            }
            // A load that failed before the file was written has none.
            if (!file.fileName().isEmpty()) {
                file.remove();
            }
            thread.quit();
            thread.wait();
            static_cast<void>(has_ended.load(std::memory_order_acquire));
        } catch (...) { // NOLINT(bugprone-empty-catch): on the way out, nothing is left to do
        }
    }
};

kwin_pointer_reader::kwin_pointer_reader()
    : bus_(QDBusConnection::sessionBus()) {}

kwin_pointer_reader::~kwin_pointer_reader() {
    release();
}

sampling::position kwin_pointer_reader::read_position() {
    if (has_position_.load(std::memory_order_acquire) &&
        !is_released_.load(std::memory_order_acquire)) {
        // Without the bus no move reaches the reader: the latest position would go stale.
        if (!bus_.isConnected()) {
            throw std::runtime_error(bus_lost_description);
        }
        return checked(latest_.load(std::memory_order_acquire));
    }
    return read_first_position();
}

sampling::position kwin_pointer_reader::checked(std::uint64_t packed) const {
    if (packed != stray_mark) {
        return unpack(packed);
    }
    const sampling::position stray = unpack(stray_.load(std::memory_order_relaxed));
    throw std::runtime_error("KWin が報告したマウス位置がどの画面の上にもありません（" +
                             std::to_string(stray.x) + ", " + std::to_string(stray.y) + "）");
}

sampling::position kwin_pointer_reader::read_first_position() {
    std::unique_lock lock(mutex_);
    if (is_released_) {
        throw std::runtime_error(released_description);
    }
    // A KWin that ended (a crash, a --replace) took the script with it: what is left of it
    // here goes, and the KWin now on the bus, if any, gets a new one.
    if (is_script_lost_.exchange(false)) {
        script_.reset();
        reload_script();
    }
    if (!script_) {
        // What a killed program left goes before this reader loads its own; a reload after a
        // KWin restart, tried again and again, needn't look each time.
        remove_leftovers(script_directory());
        load_script();
    }
    std::unique_lock signal_lock(signal_mutex_);
    const bool has_arrived = first_position_.wait_for(
        signal_lock, first_position_timeout, [this] { return has_position_ || is_released_; });
    if (is_released_) {
        throw std::runtime_error(released_description);
    }
    if (!has_arrived) {
        throw std::runtime_error("KWin からマウス位置が届きません");
    }
    // KWin has run the script, and reads its file no more: a program killed from here on
    // leaves no file behind.
    script_->file.remove();
    return checked(latest_.load(std::memory_order_acquire));
}

// With mutex_ held. Plasma restarts a KWin that crashed within a second or two, and the new
// KWin takes its bus name before its scripting answers: a run that reads meanwhile tries again
// for a few seconds, and goes on once KWin takes the script, rather than end at once.
void kwin_pointer_reader::reload_script() {
    const auto deadline = std::chrono::steady_clock::now() + first_position_timeout;
    for (;;) {
        try {
            load_script();
            return;
        } catch (const std::exception&) {
            if (is_released_ || std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// With mutex_ held.
void kwin_pointer_reader::load_script() {
    QDBusConnection bus = bus_; // registering an object needs a connection that isn't const
    if (!bus.isConnected()) {
        fail("セッションバスに接続できません", bus.lastError().message());
    }
    auto script = std::make_unique<loaded_script>();
    const unsigned instance = next_instance++;
    QString unique_name = bus.baseService();
    unique_name.replace(QLatin1Char(':'), QLatin1Char('_'))
        .replace(QLatin1Char('.'), QLatin1Char('_'));
    script->plugin_name =
        QStringLiteral("mouse_coords_%1%2_%3")
            .arg(QString::number(getpid()), unique_name, QString::number(instance));
    script->object_path = QStringLiteral("/io/github/mousecoords/KWinPointer%1").arg(instance);

    script->thread.setObjectName(QStringLiteral("kwin-pointer"));
    auto sink = std::make_unique<kwin_position_sink>(*this);
    // Told on the sink's thread when KWin leaves the bus or another KWin takes its name.
    auto* kwin_watcher = new QDBusServiceWatcher(
        kwin_service, bus, QDBusServiceWatcher::WatchForOwnerChange, sink.get());
    QObject::connect(
        kwin_watcher, &QDBusServiceWatcher::serviceOwnerChanged, sink.get(),
        [this, sink = sink.get()](const QString&, const QString&, const QString& new_owner) {
            sink->trust(new_owner);
            lose_script();
        });
    // Asked once the watcher listens and before the script exists to call back: every change
    // of owner after this answer reaches the sink, in order, after it.
    sink->trust(kwin_owner(bus));
    sink->moveToThread(&script->thread);
    QObject::connect(
        &script->thread, &QThread::finished, &script->thread,
        [has_ended = &script->has_ended] { has_ended->store(true, std::memory_order_release); },
        Qt::DirectConnection);
    QObject::connect(&script->thread, &QThread::finished, sink.get(), &QObject::deleteLater);
    script->sink = sink.release();
    script->thread.start();
    if (!bus.registerObject(script->object_path, script->sink,
                            QDBusConnection::ExportScriptableSlots)) {
        fail("マウス位置の受け取り口をセッションバスに登録できません", bus.lastError().message());
    }
    script->is_registered = true;

    const QJsonArray target = {bus.baseService(), script->object_path, sink_interface,
                               script->plugin_name};
    const QByteArray text = script_for(target);
    // QTemporaryFile creates the file readable by its owner only.
    script->file.setFileTemplate(script_directory() + QLatin1Char('/') + script_file_prefix +
                                 QStringLiteral("XXXXXX.js"));
    if (!script->file.open() || script->file.write(text) != text.size() || !script->file.flush()) {
        fail("KWin に渡すスクリプトを書き込めません", script->file.errorString());
    }
    script->file.close();

    const QDBusMessage loaded =
        call_kwin(scripting_path, scripting_interface, QStringLiteral("loadScript"),
                  {script->file.fileName(), script->plugin_name});
    if (is_error(loaded)) {
        fail(load_failed_description, error_text(loaded));
    }
    const int id = loaded.arguments().value(0).toInt();
    if (id < 0) {
        // KWin refuses a name that is loaded already.
        throw std::runtime_error("KWin にスクリプトを読み込めません（同じ名前のスクリプトが"
                                 "既に読み込まれています）");
    }
    script->is_in_kwin = true;

    // KWin 6 puts the script's object under /Scripting, KWin 5 at the root.
    QDBusMessage ran = call_kwin(QStringLiteral("/Scripting/Script%1").arg(id), script_interface,
                                 QStringLiteral("run"));
    if (is_error(ran) &&
        ran.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) {
        ran = call_kwin(QStringLiteral("/%1").arg(id), script_interface, QStringLiteral("run"));
    }
    if (is_error(ran)) {
        fail("KWin でスクリプトを開始できません", error_text(ran));
    }
    script_ = std::move(script);
}

void kwin_pointer_reader::take_position(std::int32_t x, std::int32_t y,
                                        bool is_on_an_output) noexcept {
    const std::uint64_t packed = pack(x, y);
    if (is_on_an_output && packed != stray_mark) {
        latest_.store(packed, std::memory_order_release);
    } else {
        stray_.store(packed, std::memory_order_relaxed);
        latest_.store(stray_mark, std::memory_order_release);
    }
    if (!has_position_.exchange(true, std::memory_order_acq_rel)) {
        // Notified under the lock: the notification can't fall between the waiter's check and
        // its wait, and the waiter, which may destroy the reader next, returns only after it.
        const std::lock_guard lock(signal_mutex_);
        first_position_.notify_all();
    }
}

void kwin_pointer_reader::lose_script() noexcept {
    // Order matters: a reading that sees no position must also see the loss.
    is_script_lost_.store(true, std::memory_order_release);
    has_position_.store(false, std::memory_order_release);
}

void kwin_pointer_reader::release() noexcept {
    is_released_ = true;
    // Wakes a first reading that waits for KWin; it gives up mutex_ as it fails.
    {
        const std::lock_guard lock(signal_mutex_);
        first_position_.notify_all();
    }
    std::unique_ptr<loaded_script> script;
    {
        const std::lock_guard lock(mutex_);
        script = std::move(script_);
    }
    script.reset();
}

std::string kwin_pointer_reader::script_name() const {
    const std::lock_guard lock(mutex_);
    return script_ ? script_->plugin_name.toStdString() : std::string();
}

} // namespace wayland
