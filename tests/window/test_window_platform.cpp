// Which of Qt's platforms the window opens on, and whether GNOME's title bar is installed for it.
#include <optional>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "window/window_platform.hpp"

Q_DECLARE_METATYPE(window_platform)

namespace {

using interfaces = std::optional<std::vector<std::string>>;

const interfaces mutter{{"wl_compositor", "xdg_wm_base", "wp_viewporter"}};
const interfaces sway{{"wl_compositor", "xdg_wm_base", "zxdg_decoration_manager_v1"}};

} // namespace

class test_window_platform : public QObject {
    Q_OBJECT

private slots:
    void the_desktop_decides_the_window_data();
    void the_desktop_decides_the_window();
    void gnome_title_bars_are_found_by_their_names_data();
    void gnome_title_bars_are_found_by_their_names();
};

void test_window_platform::the_desktop_decides_the_window_data() {
    QTest::addColumn<QString>("user_platform");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<interfaces>("offered");
    QTest::addColumn<bool>("has_title_bars");
    QTest::addColumn<bool>("is_x11_session");
    QTest::addColumn<window_platform>("expected");

    QTest::newRow("an X11 session") << QString() << QStringLiteral("GNOME") << interfaces() << true
                                    << false << window_platform::x11;
    QTest::newRow("GNOME with Qt's title bar for it")
        << QString() << QStringLiteral("GNOME") << mutter << true << false
        << window_platform::wayland;
    QTest::newRow("Ubuntu's GNOME with Qt's title bar for it")
        << QString() << QStringLiteral("ubuntu:GNOME") << mutter << true << false
        << window_platform::wayland;
    QTest::newRow("GNOME without it") << QString() << QStringLiteral("GNOME") << mutter << false
                                      << false << window_platform::x11_else_wayland;
    QTest::newRow("weston, which draws no title bars, with GNOME's installed")
        << QString() << QStringLiteral("weston") << mutter << true << false
        << window_platform::x11_else_wayland;
    QTest::newRow("a compositor that draws title bars")
        << QString() << QStringLiteral("sway") << sway << false << false
        << window_platform::wayland;
    QTest::newRow("the user's wayland under GNOME without it")
        << QStringLiteral("wayland") << QStringLiteral("GNOME") << mutter << false << false
        << window_platform::wayland;
    QTest::newRow("an X server nested in a Wayland session, whose pointer is read: its window")
        << QString() << QStringLiteral("sway") << sway << false << true << window_platform::x11;
    QTest::newRow("the user's wayland with an X server nested in a Wayland session")
        << QStringLiteral("wayland") << QStringLiteral("sway") << sway << false << true
        << window_platform::wayland;
    QTest::newRow("the user's xcb under GNOME with it")
        << QStringLiteral("xcb") << QStringLiteral("GNOME") << mutter << true << false
        << window_platform::x11;
}

void test_window_platform::the_desktop_decides_the_window() {
    QFETCH(QString, user_platform);
    QFETCH(QString, desktop);
    QFETCH(interfaces, offered);
    QFETCH(bool, has_title_bars);
    QFETCH(bool, is_x11_session);
    QFETCH(window_platform, expected);

    const platform_facts facts{.user_platform = user_platform.toStdString(),
                               .current_desktop = desktop.toStdString(),
                               .compositor_interfaces = offered,
                               .is_x11_session = is_x11_session,
                               .has_gnome_title_bars = has_title_bars};
    QCOMPARE(choose_window_platform(facts), expected);
}

void test_window_platform::gnome_title_bars_are_found_by_their_names_data() {
    // Each folder of plugins, by the files (stand-in, name) in its wayland-decoration-client.
    using plugin = std::pair<QString, QString>;
    QTest::addColumn<QList<QList<plugin>>>("folders");
    QTest::addColumn<bool>("expected");

    const QString adwaita = QStringLiteral(TITLE_BAR_ADWAITA);
    const QString gnome = QStringLiteral(TITLE_BAR_GNOME);
    const QString bradient = QStringLiteral(TITLE_BAR_BRADIENT);
    const QString shell = QStringLiteral(SHELL_INTEGRATION);
    const QString qt_adwaita = QStringLiteral("libadwaita.so");
    const QString qt_bradient = QStringLiteral("libbradient.so");

    QTest::newRow("Qt's adwaita beside bradient")
        << QList<QList<plugin>>{{{adwaita, qt_adwaita}, {bradient, qt_bradient}}} << true;
    QTest::newRow("bradient alone") << QList<QList<plugin>>{{{bradient, qt_bradient}}} << false;
    QTest::newRow("QAdwaitaDecorations, by a file name of its own")
        << QList<QList<plugin>>{{{adwaita, QStringLiteral("libqadwaitadecorations.so")}}} << true;
    QTest::newRow("QGnomePlatform's, which answers to gnome")
        << QList<QList<plugin>>{{{gnome, QStringLiteral("libqgnomeplatformdecoration.so")}}}
        << true;
    QTest::newRow("a libadwaita.so that is another title bar")
        << QList<QList<plugin>>{{{bradient, qt_adwaita}}} << false;
    QTest::newRow("a plugin of another kind that answers to adwaita")
        << QList<QList<plugin>>{{{shell, QStringLiteral("libadwaita-shell.so")}}} << false;
    QTest::newRow("a libadwaita.so that is no plugin")
        << QList<QList<plugin>>{{{QString(), qt_adwaita}}} << false;
    QTest::newRow("in the second folder of two (QT_PLUGIN_PATH's)")
        << QList<QList<plugin>>{{{bradient, qt_bradient}}, {{adwaita, qt_adwaita}}} << true;
    QTest::newRow("no plugin folders") << QList<QList<plugin>>{} << false;
}

void test_window_platform::gnome_title_bars_are_found_by_their_names() {
    using plugin = std::pair<QString, QString>;
    QFETCH(QList<QList<plugin>>, folders);
    QFETCH(bool, expected);

    const QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QStringList plugin_folders;
    for (const QList<plugin>& folder : folders) {
        const QString root = scratch.filePath(QString::number(plugin_folders.size()));
        const QString decorations = root + QStringLiteral("/wayland-decoration-client");
        QVERIFY(QDir().mkpath(decorations));
        for (const auto& [stand_in, name] : folder) {
            const QString file = decorations + QLatin1Char('/') + name;
            if (stand_in.isEmpty()) {
                QFile text(file);
                QVERIFY(text.open(QIODevice::WriteOnly));
                text.write("not a library\n");
            } else {
                QVERIFY(QFile::copy(stand_in, file));
            }
        }
        plugin_folders << root;
    }
    QCOMPARE(has_gnome_title_bars(plugin_folders), expected);
}

QTEST_GUILESS_MAIN(test_window_platform)
#include "test_window_platform.moc"
