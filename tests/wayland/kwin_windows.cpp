#include "kwin_windows.hpp"

#include <atomic>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTemporaryFile>

#include "support/bus_call.hpp"
#include "support/wait_for.hpp"

namespace test_support {
namespace {

const QString answer_path = QStringLiteral("/io/github/mousecoords/TestKWinWindows");
const QString answer_interface = QStringLiteral("io.github.mousecoords.TestKWinWindows");

// KWin names a window's kind by its class: XdgToplevelWindow for a Wayland client's window,
// XwaylandWindow (KWin 5) or X11Window (KWin 6) for an X11 one. desktopFileName is a string in
// KWin 6, bytes in KWin 5.
constexpr const char* script_template = R"(
(function (answer, pid, action) {
    const windows = workspace.windowList !== undefined ? workspace.windowList()
                                                       : workspace.clientList();
    const found = [];
    for (const w of windows) {
        if (w.pid !== pid) {
            continue;
        }
        const name = w.desktopFileName;
        const kind = String(w);
        found.push({
            shell: /^KWin::XdgToplevelWindow\b/.test(kind) ? "xdg_shell"
                : /^KWin::(X11|Xwayland)Window\b/.test(kind) ? "xwayland" : kind,
            desktopFileName: typeof name === "string" ? name
                : String.fromCharCode.apply(null, new Uint8Array(name)),
            active: w.active,
        });
        if (action === "activate") {
            if (workspace.windowList !== undefined) {
                workspace.activeWindow = w;
            } else {
                workspace.activeClient = w;
            }
        } else if (action === "close") {
            w.closeWindow();
        }
    }
    callDBus(answer[0], answer[1], answer[2], "take", JSON.stringify(found));
})(%1, %2, %3);
)";

// Takes the script's answer on the test's own connection.
class answer_box : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.mousecoords.TestKWinWindows")

public:
    std::optional<QString> answer;

public slots:
    Q_SCRIPTABLE void take(const QString& text) { answer = text; }
};

std::atomic<int> next_script{0};

QDBusMessage call_kwin(const QString& path, const QString& interface, const QString& method,
                       const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), path, interface, method);
    message.setArguments(arguments);
    return session_bus_call(message);
}

QString action_name(window_action action) {
    switch (action) {
    case window_action::activate:
        return QStringLiteral("activate");
    case window_action::close:
        return QStringLiteral("close");
    case window_action::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

std::optional<std::vector<kwin_window>> kwin_windows_of(qint64 pid, window_action action) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    answer_box box;
    if (!bus.registerObject(answer_path, &box, QDBusConnection::ExportScriptableSlots)) {
        return std::nullopt;
    }
    const QString name = QStringLiteral("mouse_coords_test_windows_%1").arg(next_script++);
    const QJsonArray answer = {bus.baseService(), answer_path, answer_interface};
    const QByteArray text =
        QString::fromUtf8(script_template)
            .arg(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)),
                 QString::number(pid), QLatin1Char('"') + action_name(action) + QLatin1Char('"'))
            .toUtf8();
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kwin-test-windows-XXXXXX.js"));
    if (file.open() && file.write(text) == text.size() && file.flush()) {
        file.close();
        const QDBusMessage loaded =
            call_kwin(QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                      QStringLiteral("loadScript"), {file.fileName(), name});
        const int id = loaded.arguments().value(0).toInt();
        if (loaded.type() == QDBusMessage::ReplyMessage && id >= 0) {
            // KWin 6 puts the script's object under /Scripting, KWin 5 at the root.
            const QString script = QStringLiteral("org.kde.kwin.Script");
            const QString run = QStringLiteral("run");
            if (call_kwin(QStringLiteral("/Scripting/Script%1").arg(id), script, run).type() !=
                QDBusMessage::ReplyMessage) {
                (void)call_kwin(QStringLiteral("/%1").arg(id), script, run);
            }
            (void)wait_for("answer of KWin's script about the windows",
                           [&] { return box.answer.has_value(); });
            (void)call_kwin(QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
                            QStringLiteral("unloadScript"), {name});
        }
    }
    bus.unregisterObject(answer_path);
    if (!box.answer) {
        return std::nullopt;
    }
    std::vector<kwin_window> windows;
    for (const QJsonValue value : QJsonDocument::fromJson(box.answer->toUtf8()).array()) {
        const QJsonObject window = value.toObject();
        windows.push_back({window[QStringLiteral("shell")].toString(),
                           window[QStringLiteral("desktopFileName")].toString(),
                           window[QStringLiteral("active")].toBool()});
    }
    return windows;
}

} // namespace test_support

#include "kwin_windows.moc"
