// Where a cursor session's hotspot lands in the layout. Each compositor's own count is modelled
// here from its source: wlroots and niri scale a logical point and round it, in the output's
// orientation as the user sees it; COSMIC turns and mirrors it within the output's logical size
// first, into the buffer's own orientation; Hyprland sends the logical point itself. Every
// whole logical pixel must come back as itself.
#include <cmath>
#include <optional>

#include <QTest>

#include "wayland/client/output_place.hpp"

using wayland::exact_scale;
using wayland::hotspot_convention;
using wayland::output_place;

// Checks output_place by a round trip. make_output builds an output as a compositor would lay it
// out, sent_for works out the hotspot that compositor would send for a logical point, and
// to_layout must turn that hotspot back into the point it came from. Separate tables cover
// hotspots outside the output, the recovery of a scale as an exact fraction, and points on an
// overlay surface. Each _data slot fills the rows that the slot of the same name fetches, and each
// row carries its own output, so no state passes between them. The types are declared to Qt's
// metatype system because they are table columns.
Q_DECLARE_METATYPE(output_place)
Q_DECLARE_METATYPE(exact_scale)
Q_DECLARE_METATYPE(wayland::scale_grid)
Q_DECLARE_METATYPE(std::optional<sampling::position>)

namespace {

double as_double(exact_scale s) {
    return static_cast<double>(s.numerator) / static_cast<double>(s.denominator);
}

// The logical size a compositor gives a mode: wlroots truncates, smithay rounds.
std::int32_t logical_side(std::int32_t pixels, exact_scale s, bool is_rounded) {
    // 1504 pixels at 3/2 are 1002.67 logical ones: truncated they make a side of 1002, rounded one
    // of 1003. An output built with the wrong rule would be a row short or a row long.
    const double side = pixels / as_double(s);
    return static_cast<std::int32_t>(is_rounded ? std::round(side) : std::trunc(side));
}

// Takes the mode in the panel's own orientation and derives the logical size as the user sees it.
// 1366x768 at 5/4 with transform 1 becomes 614 wide, and 1092 high when truncated or 1093 when
// rounded.
output_place make_output(hotspot_convention convention, std::int32_t mode_width,
                         std::int32_t mode_height, exact_scale s, std::int32_t transform,
                         std::int32_t x = 0, std::int32_t y = 0) {
    // The odd transforms are the quarter turns, flipped or not, so the lowest bit alone tells
    // whether the sides change places.
    const bool swaps = (transform & 1) != 0;
    const bool is_rounded = convention == hotspot_convention::buffer;
    output_place place;
    place.x = x;
    place.y = y;
    place.width = logical_side(swaps ? mode_height : mode_width, s, is_rounded);
    place.height = logical_side(swaps ? mode_width : mode_height, s, is_rounded);
    // The mode's sides stay unswapped even on a turned output; only width and height above follow
    // the turn. Swapping them here too would apply the turn twice.
    place.mode_width = mode_width;
    place.mode_height = mode_height;
    place.transform = transform;
    place.scale = s;
    place.convention = convention;
    return place;
}

// Whole numbers in the compositor's own count. The fraction is already rounded away here, so
// to_layout has to find the logical pixel without it.
struct hotspot {
    std::int32_t x;
    std::int32_t y;
};

// What the compositor sends for a pointer at (lx, ly) from the output's corner.
hotspot sent_for(const output_place& place, double lx, double ly, bool is_first = false) {
    const double s = as_double(place.scale);
    switch (place.convention) {
    case hotspot_convention::logical:
        // The cast drops the fraction toward zero, which is rounding down only because the callers
        // pass no negative coordinates.
        return {static_cast<std::int32_t>(lx), static_cast<std::int32_t>(ly)};
    case hotspot_convention::displayed:
        // std::round takes halves away from zero: 333 at 1.5 is 499.5 and is sent as 500.
        return {static_cast<std::int32_t>(std::round(lx * s)),
                static_cast<std::int32_t>(std::round(ly * s))};
    case hotspot_convention::buffer:
        break;
    }
    // smithay's Transform::transform_point_in, within the output's logical size; a new
    // session's first position within the mode's sides divided by the scale.
    const double w = is_first ? place.mode_width / s : place.width;
    // On a quarter turn the two cases differ by far more than a fraction. For 1920x1080 at 5/4
    // with transform 1, h is 864 for the first position and 1536 for later ones, so the top row is
    // sent as x 1080 first and as x 1920 afterwards.
    const double h = is_first ? place.mode_height / s : place.height;
    double bx = lx;
    double by = ly;
    switch (place.transform) {
    case 1:
        // A mirrored axis is measured from the far edge, so logical row 0 gives h itself. At scale
        // 1 that is one past the buffer's last pixel, and to_layout still has to bring it back to
        // row 0.
        bx = h - ly;
        by = lx;
        break;
    case 2:
        bx = w - lx;
        by = h - ly;
        break;
    case 3:
        bx = ly;
        by = w - lx;
        break;
    case 4:
        bx = w - lx;
        by = ly;
        break;
    case 5:
        // Flipped and turned by 90° comes down to exchanging the axes: nothing is measured from a
        // far edge, so neither w nor h matters here.
        bx = ly;
        by = lx;
        break;
    case 6:
        bx = lx;
        by = h - ly;
        break;
    case 7:
        bx = h - ly;
        by = w - lx;
        break;
    default:
        break;
    }
    // Rounding comes after the turn, so a half on a mirrored axis falls the other way. With w 1504
    // at 1.5, column 333 gives 1171 * 1.5 = 1756.5, sent as 1757. That is 499 from the far edge,
    // where the unturned count gives 500.
    return {static_cast<std::int32_t>(std::round(bx * s)),
            static_cast<std::int32_t>(std::round(by * s))};
}

const char* name_of(hotspot_convention convention) {
    switch (convention) {
    case hotspot_convention::displayed:
        return "wlroots";
    case hotspot_convention::buffer:
        return "COSMIC";
    case hotspot_convention::logical:
        return "Hyprland";
    }
    return "";
}

} // namespace

class test_output_place : public QObject {
    Q_OBJECT

private slots:
    void every_whole_pixel_lands_on_itself_data();
    void every_whole_pixel_lands_on_itself();
    void a_new_sessions_first_position_on_cosmic_data();
    void a_new_sessions_first_position_on_cosmic();
    void a_point_between_pixels_lands_on_one_it_touches();
    void hotspots_off_the_output_data();
    void hotspots_off_the_output();
    void the_exact_scale_is_recovered_data();
    void the_exact_scale_is_recovered();
    void points_on_an_overlay_land_on_its_output_or_nowhere_data();
    void points_on_an_overlay_land_on_its_output_or_nowhere();
};

void test_output_place::every_whole_pixel_lands_on_itself_data() {
    QTest::addColumn<output_place>("place");
    const std::pair<const char*, exact_scale> scales[] = {{"1", {1, 1}},
                                                          {"1.25", {5, 4}},
                                                          {"1.5", {3, 2}},
                                                          {"1.75", {7, 4}},
                                                          {"2", {2, 1}},
                                                          {"1.3 in 120ths", {13, 10}},
                                                          {"1.30078 in 256ths", {333, 256}}};
    // A 13.5-inch laptop's panel and a common small one: logical sizes that aren't whole at
    // fractional scales.
    const std::pair<std::int32_t, std::int32_t> modes[] = {{2256, 1504}, {1366, 768}};
    for (const auto convention : {hotspot_convention::displayed, hotspot_convention::buffer,
                                  hotspot_convention::logical}) {
        for (std::int32_t transform = 0; transform < 8; ++transform) {
            for (const auto& [scale_name, s] : scales) {
                for (const auto& [w, h] : modes) {
                    // Three conventions, eight transforms, seven scales and two modes make 336
                    // rows. The corner at (1280, -200) makes a reading fail if the output's own
                    // place is left out or its sign is lost.
                    QTest::addRow("%s, %dx%d at %s, transform %d", name_of(convention), w, h,
                                  scale_name, transform)
                        << make_output(convention, w, h, s, transform, 1280, -200);
                }
            }
        }
    }
}

void test_output_place::every_whole_pixel_lands_on_itself() {
    QFETCH(output_place, place);
    // Along the top and bottom rows, down the first and last columns, and the diagonal.
    const auto check = [&](std::int32_t lx, std::int32_t ly) {
        const hotspot sent = sent_for(place, lx, ly);
        const auto got = place.to_layout(sent.x, sent.y);
        // An empty result counts as a miss, so a pixel that to_layout refuses fails just like one
        // it puts elsewhere.
        return got && got->x == place.x + lx && got->y == place.y + ly;
    };
    for (std::int32_t lx = 0; lx < place.width; ++lx) {
        QVERIFY2(check(lx, 0) && check(lx, place.height - 1), qPrintable(QString::number(lx)));
    }
    for (std::int32_t ly = 0; ly < place.height; ++ly) {
        // The integer division keeps the diagonal inside the output: at 1504x1002 the last row,
        // 1001, is paired with column 1502.
        QVERIFY2(check(0, ly) && check(place.width - 1, ly) &&
                     check(ly * place.width / place.height, ly),
                 qPrintable(QString::number(ly)));
    }
}

void test_output_place::a_new_sessions_first_position_on_cosmic_data() {
    QTest::addColumn<std::int32_t>("transform");
    for (std::int32_t transform = 0; transform < 8; ++transform) {
        QTest::addRow("transform %d", transform) << transform;
    }
}

void test_output_place::a_new_sessions_first_position_on_cosmic() {
    QFETCH(std::int32_t, transform);
    // 1920x1080 at 5/4 is exactly 1536x864, so no size is rounded and the first position differs
    // from later ones only by the unswapped sides on quarter turns.
    const output_place place =
        make_output(hotspot_convention::buffer, 1920, 1080, {5, 4}, transform, 100, 50);
    for (const auto& [lx, ly] :
         {std::pair{0, 0}, {200, 300}, {place.width - 1, 7}, {3, place.height - 1}}) {
        const hotspot sent = sent_for(place, lx, ly, true);
        // The flag must match the one given to sent_for. With transform 1 the pixel (0, 0) is sent
        // as x 1080, which read as a later position would mean row 1536 - 864 = 672.
        const auto got = place.to_layout(sent.x, sent.y, 0, true);
        QVERIFY2(got && got->x == 100 + lx && got->y == 50 + ly,
                 qPrintable(QStringLiteral("%1 %2").arg(lx).arg(ly)));
    }
}

void test_output_place::a_point_between_pixels_lands_on_one_it_touches() {
    const output_place place = make_output(hotspot_convention::displayed, 2256, 1504, {3, 2}, 0);
    // Sixteenths are exact in a double, so the sum doesn't drift and the whole pixels are hit
    // exactly.
    for (double lx = 0; lx < 40; lx += 1.0 / 16) {
        const hotspot sent = sent_for(place, lx, 0);
        const auto got = place.to_layout(sent.x, sent.y);
        QVERIFY(got);
        // Strictly less than 1 lets a point at 0.5 land on pixel 0 or 1, while a whole coordinate
        // can land only on itself.
        QVERIFY2(std::abs(got->x - lx) < 1, qPrintable(QString::number(lx)));
    }
}

void test_output_place::hotspots_off_the_output_data() {
    QTest::addColumn<output_place>("place");
    QTest::addColumn<int>("hx");
    QTest::addColumn<int>("hy");
    QTest::addColumn<int>("slack");
    QTest::addColumn<bool>("is_on_output");
    const output_place plain = make_output(hotspot_convention::displayed, 1280, 720, {1, 1}, 0);
    // Turned, the 1280x720 mode is 720 wide and 1280 high, so the last row is 1279 although the
    // mode has only 720 rows.
    const output_place turned =
        make_output(hotspot_convention::displayed, 1280, 720, {1, 1}, 1, 1280);
    QTest::newRow("left of the output: the cursor image only overlaps it")
        << plain << -3 << 10 << 0 << false;
    QTest::newRow("just past the right edge") << plain << 1280 << 10 << 0 << false;
    QTest::newRow("turned 90°: past the bottom of the turned output")
        << turned << 10 << 1280 << 0 << false;
    QTest::newRow("turned 90°: the last row") << turned << 10 << 1279 << 0 << true;
    QTest::newRow("one past the right edge, with a pixel's slack")
        << plain << 1280 << 719 << 1 << true;
    QTest::newRow("two past the edge, with a pixel's slack") << plain << 1281 << 10 << 1 << false;
    output_place unknown = plain;
    unknown.width = 0;
    QTest::newRow("no logical size yet") << unknown << 10 << 10 << 0 << false;
    // Starts again from the plain output so that the mode's width is the only thing unknown. The
    // point (10, 10) is well inside the mode, so nothing but the zero can account for a refusal.
    unknown = plain;
    unknown.mode_width = 0;
    QTest::newRow("no mode yet") << unknown << 10 << 10 << 0 << false;
}

void test_output_place::hotspots_off_the_output() {
    QFETCH(output_place, place);
    QFETCH(int, hx);
    QFETCH(int, hy);
    QFETCH(int, slack);
    QFETCH(bool, is_on_output);
    QCOMPARE(place.to_layout(hx, hy, slack).has_value(), is_on_output);
}

void test_output_place::the_exact_scale_is_recovered_data() {
    QTest::addColumn<output_place>("place");
    QTest::addColumn<wayland::scale_grid>("grid");
    QTest::addColumn<exact_scale>("expected");
    const auto output = [](hotspot_convention convention, std::int32_t w, std::int32_t h,
                           exact_scale s, std::int32_t transform = 0) {
        return make_output(convention, w, h, s, transform);
    };
    const auto wlroots = hotspot_convention::displayed;
    const auto smithay = hotspot_convention::buffer;
    const auto in_120ths = wayland::scale_grid::in_120ths;
    const auto in_256ths = wayland::scale_grid::in_256ths;
    // The whole-number sizes blur the scale: 2256 / 1504 is exactly 1.5, but 1504 / 1002 is about
    // 1.501. The answer has to be a fraction on the grid that fits both sides.
    QTest::newRow("wlroots, 2256x1504 at 1.5, truncated to 1504x1002")
        << output(wlroots, 2256, 1504, {3, 2}) << in_120ths << exact_scale{3, 2};
    QTest::newRow("wlroots, 1366x768 at 1.25, turned")
        << output(wlroots, 1366, 768, {5, 4}, 1) << in_256ths << exact_scale{5, 4};
    QTest::newRow("wlroots, 2880x1800 at 1.75")
        << output(wlroots, 2880, 1800, {7, 4}) << in_120ths << exact_scale{7, 4};
    QTest::newRow("sway at 1.3") << output(wlroots, 1366, 768, {13, 10}) << in_120ths
                                 << exact_scale{13, 10};
    // 1366x768 comes out as 1050x590 both here and at 13/10 in the row above. The sizes can't tell
    // the two scales apart; only the grid does, since 1.3 is 156/120 but no whole number of
    // 256ths.
    QTest::newRow("labwc at a wl_fixed of 1.30078")
        << output(wlroots, 1366, 768, {333, 256}) << in_256ths << exact_scale{333, 256};
    QTest::newRow("sway at 4/3, 2560x1600")
        << output(wlroots, 2560, 1600, {4, 3}) << in_120ths << exact_scale{4, 3};
    // Rounding up puts the ratio below the true scale, 1366 / 1093 being about 1.2498, whereas
    // truncated sides put it at the scale or above.
    QTest::newRow("smithay, 1366x768 at 1.25, rounded to 1093x614")
        << output(smithay, 1366, 768, {5, 4}) << in_120ths << exact_scale{5, 4};
    QTest::newRow("scale 1") << output(wlroots, 1280, 720, {1, 1}) << in_256ths
                             << exact_scale{1, 1};
}

void test_output_place::the_exact_scale_is_recovered() {
    QFETCH(output_place, place);
    QFETCH(wayland::scale_grid, grid);
    QFETCH(exact_scale, expected);
    const exact_scale got = wayland::exact_output_scale(place, grid);
    // Both parts are compared, so the fraction must come back in lowest terms: 150/120 would fail
    // where 5/4 is expected.
    QCOMPARE(got.numerator, expected.numerator);
    QCOMPARE(got.denominator, expected.denominator);
}

void test_output_place::points_on_an_overlay_land_on_its_output_or_nowhere_data() {
    // The overlay covers a 1280×720 output right of another; the compositor says where on it the
    // pointer entered, in its logical pixels.
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<std::optional<sampling::position>>("expected");
    using at = std::optional<sampling::position>;
    QTest::newRow("a point inside") << 111.5 << 700.0 << at({1391, 700});
    QTest::newRow("the last pixel") << 1279.99 << 719.5 << at({2559, 719});
    QTest::newRow("a pixel past the right edge: the surface a pixel wider than the output")
        << 1280.0 << 5.0 << at({2559, 5});
    // A point slightly outside is drawn in to the edge pixel: -0.5 rounded down would be column
    // -1, at 1279 in the layout, which is on the neighbouring output.
    QTest::newRow("a fraction left of the surface: on its first pixel")
        << -0.5 << 5.0 << at({1280, 5});
    QTest::newRow("(1111, 999) on the 1280×720 output: no point of the surface")
        << 1111.0 << 999.0 << at();
    QTest::newRow("two pixels past the bottom") << 5.0 << 721.0 << at();
    // Added to the corner this would be x 980, a real pixel of the other output, but a point on
    // this overlay may only yield a pixel of the overlay's own output.
    QTest::newRow("left of the surface, over the other output") << -300.0 << 5.0 << at();
}

void test_output_place::points_on_an_overlay_land_on_its_output_or_nowhere() {
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(std::optional<sampling::position>, expected);
    const output_place place =
        make_output(hotspot_convention::displayed, 1280, 720, {1, 1}, 0, 1280);
    // Wayland's fixed-point numbers count in 256ths: 111.5 is passed as 28544 and -0.5 as -128.
    const auto fixed = [](double v) {
        return static_cast<std::int32_t>(std::lround(v * 256));
    };

    QCOMPARE(place.surface_point_to_layout(fixed(sx), fixed(sy)), expected);
}

QTEST_GUILESS_MAIN(test_output_place)
#include "test_output_place.moc"
