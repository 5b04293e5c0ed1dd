#include <QCoreApplication>
#include <QTest>

#include "support/private_display.hpp"
#include "support/x_test_client.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

class test_xcb_pointer_reader : public QObject {
    Q_OBJECT

private slots:
    void reads_the_pointer_anywhere_on_the_screen_data();
    void reads_the_pointer_anywhere_on_the_screen();
    void unreachable_display_is_named_in_the_failure_data();
    void unreachable_display_is_named_in_the_failure();
    void lost_server_is_a_failure_not_a_crash();
    void monitors_joined_into_one_screen_read_in_joint_coordinates();
    void separate_screens_read_on_the_screen_of_the_pointer();
    void a_server_of_its_own_is_not_taken_for_xwayland();
};

void test_xcb_pointer_reader::reads_the_pointer_anywhere_on_the_screen_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("top-left corner") << 0 << 0;
    QTest::newRow("centre") << 640 << 512;
    QTest::newRow("bottom-right corner") << 1279 << 1023;
}

void test_xcb_pointer_reader::reads_the_pointer_anywhere_on_the_screen() {
    QFETCH(int, x);
    QFETCH(int, y);
    test_support::x_test_client client;
    client.map_window();
    x11::xcb_pointer_reader mausu;

    client.warp_pointer(x, y);

    QCOMPARE(mausu.read_position(), (sampling::position{x, y}));
}

void test_xcb_pointer_reader::unreachable_display_is_named_in_the_failure_data() {
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QString>("description_part");
    QTest::newRow("no such display") << QByteArray(":9999") << QStringLiteral(":9999");
    QTest::newRow("DISPLAY unset") << QByteArray() << QStringLiteral("DISPLAY");
}

void test_xcb_pointer_reader::unreachable_display_is_named_in_the_failure() {
    QFETCH(QByteArray, display);
    QFETCH(QString, description_part);
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");

    try {
        x11::xcb_pointer_reader mausu(display.isEmpty() ? nullptr : display.constData());
        qputenv("DISPLAY", saved);
        QFAIL("the reader connected");
    } catch (const std::runtime_error& e) {
        qputenv("DISPLAY", saved);
        QVERIFY2(QString::fromUtf8(e.what()).contains(description_part), e.what());
    }
}

void test_xcb_pointer_reader::lost_server_is_a_failure_not_a_crash() {
    test_support::xvfb_server server;
    x11::xcb_pointer_reader mausu(server.name().c_str());
    mausu.read_position();

    server.kill_now();

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, mausu.read_position());
}

void test_xcb_pointer_reader::monitors_joined_into_one_screen_read_in_joint_coordinates() {
    // Monitors joined by Xinerama or RandR are one root window to an X client: two 1280-pixel
    // monitors side by side are one screen 2560 pixels wide. (Xvfb can't declare the monitors
    // themselves: its Xinerama stacks screens at one origin.)
    test_support::xvfb_server server({"-screen", "0", "2560x1024x24"});
    test_support::x_test_client client(server.name().c_str());
    client.map_window();
    x11::xcb_pointer_reader mausu(server.name().c_str());

    client.warp_pointer(2000, 500); // on the right-hand monitor

    QCOMPARE(mausu.read_position(), (sampling::position{2000, 500}));
}

void test_xcb_pointer_reader::separate_screens_read_on_the_screen_of_the_pointer() {
    test_support::xvfb_server server(
        {"-screen", "0", "1280x1024x24", "-screen", "1", "800x600x24"});
    const std::string second_screen = server.name() + ".1";
    test_support::x_test_client first(server.name().c_str());
    test_support::x_test_client second(second_screen.c_str());
    first.map_window();
    second.map_window();
    x11::xcb_pointer_reader mausu(server.name().c_str()); // on the first screen

    second.warp_pointer(700, 500);
    QCOMPARE(mausu.read_position(), (sampling::position{700, 500}));
    first.warp_pointer(1200, 900);
    QCOMPARE(mausu.read_position(), (sampling::position{1200, 900}));
}

void test_xcb_pointer_reader::a_server_of_its_own_is_not_taken_for_xwayland() {
    // Xvfb answers both RandR (an output named "screen") and XInput (virtual core devices).
    QCOMPARE(x11::xcb_pointer_reader().probe_server(), x11::server_kind::plain);
}

MOUSE_COORDS_X11_TEST_MAIN(test_xcb_pointer_reader, QCoreApplication)
#include "test_xcb_pointer_reader.moc"
