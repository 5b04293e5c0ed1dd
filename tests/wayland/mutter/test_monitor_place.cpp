/*
 * Checks, row by row, that monitor_place::to_layout turns a position in a monitor's stream into
 * one in the whole layout. The data function fills the table, and QTest then runs the test
 * function once for each row; no compositor or bus is involved.
 */
#include <QTest>

#include "wayland/mutter/monitor_place.hpp"

// QTest::addColumn and QFETCH need the type known to Qt's meta-type system, so this stands before
// both.
Q_DECLARE_METATYPE(sampling::position)

// mutter's streams count a monitor's own physical pixels from its corner; a reading counts the
// layout's logical pixels from the layout's corner.
class test_monitor_place : public QObject {
    Q_OBJECT

private slots:
    void stream_pixels_land_in_the_layout_data();
    void stream_pixels_land_in_the_layout();
};

void test_monitor_place::stream_pixels_land_in_the_layout_data() {
    QTest::addColumn<int>("monitor_x");
    QTest::addColumn<int>("monitor_y");
    QTest::addColumn<double>("stream_scale");
    QTest::addColumn<int>("stream_x");
    QTest::addColumn<int>("stream_y");
    QTest::addColumn<sampling::position>("expected");
    QTest::newRow("first monitor, scale 1")
        << 0 << 0 << 1.0 << 10 << 20 << sampling::position{10, 20};
    QTest::newRow("second monitor to the right")
        << 1280 << 0 << 1.0 << 5 << 599 << sampling::position{1285, 599};
    // The corner is added after dividing: 1280 + 101 / 2 = 1330.5 and 51 / 2 = 25.5, with the
    // fractions dropped, not rounded up.
    QTest::newRow("scale 2: two stream pixels a layout pixel")
        << 1280 << 0 << 2.0 << 101 << 51 << sampling::position{1330, 25};
    // 4 / 1.5 is about 2.67 and must give 2, where rounding to nearest would give 3.
    QTest::newRow("fractional scale 1.5") << 0 << 0 << 1.5 << 3 << 4 << sampling::position{2, 2};
    QTest::newRow("monitor left of and above the origin")
        << -1920 << -200 << 1.0 << 0 << 0 << sampling::position{-1920, -200};
}

void test_monitor_place::stream_pixels_land_in_the_layout() {
    QFETCH(int, monitor_x);
    QFETCH(int, monitor_y);
    QFETCH(double, stream_scale);
    QFETCH(int, stream_x);
    QFETCH(int, stream_y);
    QFETCH(sampling::position, expected);
    const wayland::monitor_place monitor{"Meta-1", monitor_x, monitor_y, stream_scale};
    QCOMPARE(monitor.to_layout(stream_x, stream_y), expected);
}

QTEST_GUILESS_MAIN(test_monitor_place)
#include "test_monitor_place.moc"
