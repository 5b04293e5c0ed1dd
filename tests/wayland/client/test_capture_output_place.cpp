/*
 * Table-driven check of to_layout, which turns a hotspot in an output's own pixels into a point of
 * the layout. Each row gives an output's place, logical size, mode and transform, a hotspot, a
 * slack and the expected point, or no point. The test function runs once per row and compares
 * presence before coordinates. No compositor is involved, since the outputs are plain values.
 */
#include <optional>

#include <QTest>

#include "wayland/client/capture_output_place.hpp"

using wayland::capture_output_place;

// QTest keeps table cells by meta-type, so addColumn and QFETCH need both types declared.
Q_DECLARE_METATYPE(capture_output_place)
Q_DECLARE_METATYPE(std::optional<sampling::position>)

namespace {

// wl_output.transform
constexpr int normal = 0;
// Quarter turns exchange the output's width and height; a plain flip keeps them.
constexpr int turned_90 = 1;
constexpr int turned_270 = 3;
constexpr int flipped = 4;

// The position and size are logical, as the user sees them turned; the mode stays in the panel's
// unturned pixels.
capture_output_place output(int x, int y, int width, int height, int mode_width, int mode_height,
                            int transform = normal) {
    return {x, y, width, height, mode_width, mode_height, transform};
}

} // namespace

// A cursor session counts the hotspot in its output's pixels, turned as the user sees the
// output; a reading counts the layout's logical pixels from the layout's corner.
class test_capture_output_place : public QObject {
    Q_OBJECT

private slots:
    void source_pixels_land_in_the_layout_data();
    void source_pixels_land_in_the_layout();
};

void test_capture_output_place::source_pixels_land_in_the_layout_data() {
    QTest::addColumn<capture_output_place>("place");
    QTest::addColumn<int>("bx");
    QTest::addColumn<int>("by");
    // How many pixels outside the output a hotspot may lie and still be pulled back to the nearest
    // edge pixel.
    QTest::addColumn<int>("slack");
    QTest::addColumn<std::optional<sampling::position>>("expected");
    using pos = sampling::position;
    const auto at = [](int x, int y) {
        return std::optional<pos>(pos{x, y});
    };
    const std::optional<pos> nowhere;

    QTest::newRow("first output, scale 1")
        << output(0, 0, 1280, 720, 1280, 720) << 10 << 20 << 0 << at(10, 20);
    QTest::newRow("second output to the right")
        << output(1280, 0, 800, 600, 800, 600) << 799 << 599 << 0 << at(2079, 599);
    // Fractions are dropped: 101 / 2 = 50.5 gives 50, and 51 / 2 = 25.5 gives 25.
    QTest::newRow("scale 2: two pixels a layout pixel")
        << output(0, 0, 640, 360, 1280, 720) << 101 << 51 << 0 << at(50, 25);
    // wlroots rounds a scaled position to a whole pixel: 1.5 × 101 = 151.5 is sent as 152.
    QTest::newRow("scale 1.5, rounded up by the compositor")
        << output(1280, 0, 1280, 720, 1920, 1080) << 152 << 152 << 0 << at(1381, 101);
    QTest::newRow("scale 1.5, last pixel")
        << output(0, 0, 1280, 720, 1920, 1080) << 1919 << 1079 << 0 << at(1279, 719);
    QTest::newRow("turned 90°: the axes swap")
        << output(0, 0, 720, 1280, 1280, 720, turned_90) << 700 << 1200 << 0 << at(700, 1200);
    // The mode turns into 720×1280, so 719 / 2 gives 359, plus the output's x of 100 makes 459.
    QTest::newRow("turned 270° at scale 2")
        << output(100, 0, 360, 640, 1280, 720, turned_270) << 719 << 1279 << 0 << at(459, 639);
    QTest::newRow("flipped: the axes stay")
        << output(0, 0, 1280, 720, 1280, 720, flipped) << 1279 << 0 << 0 << at(1279, 0);
    QTest::newRow("output left of and above the origin")
        << output(-1920, -200, 1920, 1080, 1920, 1080) << 0 << 0 << 0 << at(-1920, -200);

    QTest::newRow("hotspot left of the output: the cursor image only overlaps it")
        << output(1280, 0, 800, 600, 800, 600) << -3 << 10 << 0 << nowhere;
    QTest::newRow("hotspot just past the right edge")
        << output(0, 0, 1280, 720, 1280, 720) << 1280 << 10 << 0 << nowhere;
    QTest::newRow("turned 90°: past the bottom of the turned output")
        << output(0, 0, 720, 1280, 1280, 720, turned_90) << 10 << 1280 << 0 << nowhere;
    QTest::newRow("rounded one past the right edge, with a pixel's slack")
        << output(0, 0, 1280, 720, 1280, 720) << 1280 << 719 << 1 << at(1279, 719);
    // The y of -1 is pulled to 0, while 5 / 1.5 = 3.33 gives 3, so x is 1280 + 3.
    QTest::newRow("rounded one above the top, with a pixel's slack")
        << output(1280, 0, 1280, 720, 1920, 1080) << 5 << -1 << 1 << at(1283, 0);
    QTest::newRow("two past the edge, with a pixel's slack")
        << output(0, 0, 1280, 720, 1280, 720) << 1281 << 10 << 1 << nowhere;
    QTest::newRow("no logical size yet")
        << output(0, 0, 0, 0, 1280, 720) << 10 << 10 << 0 << nowhere;
    QTest::newRow("no mode yet") << output(0, 0, 1280, 720, 0, 0) << 10 << 10 << 0 << nowhere;
}

void test_capture_output_place::source_pixels_land_in_the_layout() {
    QFETCH(capture_output_place, place);
    QFETCH(int, bx);
    QFETCH(int, by);
    QFETCH(int, slack);
    QFETCH(std::optional<sampling::position>, expected);
    const auto got = place.to_layout(bx, by, slack);
    // QCOMPARE returns on a mismatch, so got holds a value wherever it is dereferenced below.
    QCOMPARE(got.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(got->x, expected->x);
        QCOMPARE(got->y, expected->y);
    }
}

QTEST_GUILESS_MAIN(test_capture_output_place)
#include "test_capture_output_place.moc"
