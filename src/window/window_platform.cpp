#include "window_platform.hpp"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

namespace {

// "ubuntu:GNOME" lists the desktop's names.
bool is_gnome(const std::string& desktop) {
    return QString::fromStdString(desktop)
        .split(QLatin1Char(':'))
        .contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

} // namespace

bool has_gnome_title_bars(const QStringList& plugin_folders) {
    // Qt takes a plugin by the keys in its metadata, never by its file's name: Qt's own
    // libadwaita.so says "adwaita", QAdwaitaDecorations says it under a name of its own, and
    // QGnomePlatform's says "gnome". The metadata is read from the file without loading it.
    const QString interface =
        QStringLiteral("org.qt-project.Qt.WaylandClient.QWaylandDecorationFactoryInterface");
    for (const QString& folder : plugin_folders) {
        const QDir decorations(folder + QStringLiteral("/wayland-decoration-client"));
        for (const QString& name : decorations.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(decorations.filePath(name)).metaData();
            if (!meta.value(QStringLiteral("IID")).toString().startsWith(interface)) {
                continue;
            }
            const QJsonArray keys = meta.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            if (keys.contains(QStringLiteral("adwaita")) ||
                keys.contains(QStringLiteral("gnome"))) {
                return true;
            }
        }
    }
    return false;
}

window_platform choose_window_platform(const platform_facts& facts) {
    if (!facts.user_platform.empty()) {
        return facts.user_platform.starts_with("wayland") ? window_platform::wayland
                                                          : window_platform::x11;
    }
    if (facts.is_x11_session || !facts.compositor_interfaces) {
        return window_platform::x11;
    }
    // A compositor that draws a client's title bar (xdg-decoration) gets a Wayland window of
    // its own, drawn at the output's scale. One that draws none (mutter, weston) leaves it to
    // Qt, whose plain title bar (bradient) looks like no other window's there and carries none
    // of GNOME's buttons: Xwayland's, which mutter decorates as its own, is the better window
    // where Qt can't draw GNOME's. Qt 6.8 and 6.9 ship GNOME's title bar with their Wayland
    // platform; from 6.10 on the platform is Qt's base and the title bar, which needs QtSvg,
    // is a package of its own, which a system may lack.
    const auto& offered = *facts.compositor_interfaces;
    const bool draws_title_bars =
        std::find(offered.begin(), offered.end(), "zxdg_decoration_manager_v1") != offered.end();
    if (draws_title_bars || (is_gnome(facts.current_desktop) && facts.has_gnome_title_bars)) {
        return window_platform::wayland;
    }
    return window_platform::x11_else_wayland;
}

platform_facts gather_platform_facts(std::string current_desktop,
                                     std::optional<std::vector<std::string>> compositor_interfaces,
                                     bool is_x11_session) {
    platform_facts facts;
    facts.user_platform = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
    facts.current_desktop = std::move(current_desktop);
    facts.compositor_interfaces = std::move(compositor_interfaces);
    facts.is_x11_session = is_x11_session;
    // Looked for only where it decides anything.
    facts.has_gnome_title_bars = facts.user_platform.empty() && facts.compositor_interfaces &&
                                 !is_x11_session && is_gnome(facts.current_desktop) &&
                                 has_gnome_title_bars(QCoreApplication::libraryPaths());
    return facts;
}
