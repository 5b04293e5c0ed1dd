// The Wayland client reader against a compositor of the test's own (capture_stand_in.hpp),
// whose cursor sessions say where the pointer is as wlroots, COSMIC or Hyprland does: each
// counts a position on an output its own way, and the reader knows which by the compositor's
// own globals. The pointer is put on whole logical pixels of the layout, and every reading must
// be the pixel it is on: by a reader that has just connected, whose sessions were given the
// pointer's place as they were made, and by one that follows the pointer's moves. And the
// command in such a session, which needs neither an X server nor the session bus.
#include <csignal>
#include <cstdint>
#include <exception>
#include <tuple>
#include <vector>

#include <QRegularExpression>
#include <QTest>

#include "capture_stand_in.hpp"
#include "support/command_runner.hpp"
#include "support/reading_text.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"

using sampling::position;
using test_support::capture_stand_in;
using test_support::compositor_family;
using test_support::logical_size_of;
using test_support::stand_in_output;
using layout = std::vector<stand_in_output>;

Q_DECLARE_METATYPE(compositor_family)
Q_DECLARE_METATYPE(layout)
Q_DECLARE_METATYPE(sampling::position)

using test_support::plain;
using test_support::reading;

namespace {

const char* name_of(compositor_family family) {
    switch (family) {
    case compositor_family::wlroots:
        return "wlroots";
    case compositor_family::cosmic:
        return "COSMIC";
    case compositor_family::hyprland:
        return "Hyprland";
    }
    return "";
}

const char* const transform_names[] = {"normal",  "90",         "180",         "270",
                                       "flipped", "flipped-90", "flipped-180", "flipped-270"};

// Panels side by side, each a little higher or lower than the one before, at scales whose
// logical sizes aren't whole: laid out by the sizes the family gives them.
layout side_by_side(compositor_family family) {
    layout panels = {
        {1920, 1080, 0, 1.0}, {1366, 768, 0, 1.25}, {2256, 1504, 0, 1.5}, {2880, 1800, 0, 1.75}};
    const std::int32_t tops[] = {0, 240, -120, 60};
    std::int32_t x = 0;
    for (std::size_t k = 0; k < panels.size(); ++k) {
        panels[k].x = x;
        panels[k].y = tops[k];
        x += logical_size_of(family, panels[k]).width;
    }
    return panels;
}

// A turned panel right of a plain one.
layout beside_a_plain_panel(stand_in_output turned) {
    turned.x = 1920;
    turned.y = -40;
    return {{1920, 1080, 0, 1.0, 0, 0}, turned};
}

// A pixel whose coordinates, scaled, fall halfway between two pixels at 1.5 (x) and at 1.25
// and 1.75 (y), where rounding one way or the other shows.
position odd_pixel_of(const stand_in_output& output) {
    return {output.x + 333, output.y + 218};
}

// The pixels of an output that readings are checked on: its first, its last and an odd one.
std::vector<position> pixels_of(compositor_family family, const stand_in_output& output) {
    const auto size = logical_size_of(family, output);
    return {{output.x, output.y},
            {output.x + size.width - 1, output.y + size.height - 1},
            odd_pixel_of(output)};
}

void point_the_reader_at(const capture_stand_in& compositor) {
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(compositor.runtime_dir()));
    qputenv("WAYLAND_DISPLAY", QByteArray::fromStdString(capture_stand_in::socket_name()));
    qunsetenv("WAYLAND_SOCKET");
}

QString text_of(position at) {
    return QStringLiteral("%1 %2").arg(at.x).arg(at.y);
}

bool reads_nowhere(sampling::pointer_reader& reader) {
    try {
        reader.read_position();
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

class test_cursor_conventions : public QObject {
    Q_OBJECT

private slots:
    void readings_are_the_pixel_under_the_pointer_data();
    void readings_are_the_pixel_under_the_pointer();
    void a_cursor_hidden_and_shown_again_on_wlroots_data();
    void a_cursor_hidden_and_shown_again_on_wlroots();
    void hyprland_positions_read_true_only_by_its_own_global();
    void the_command_asks_no_session_bus();
};

void test_cursor_conventions::readings_are_the_pixel_under_the_pointer_data() {
    QTest::addColumn<compositor_family>("family");
    QTest::addColumn<layout>("panels");
    QTest::addColumn<int>("checked"); // the panel whose pixels are read
    QTest::addColumn<int>("elsewhere");
    for (const auto family :
         {compositor_family::wlroots, compositor_family::cosmic, compositor_family::hyprland}) {
        const layout panels = side_by_side(family);
        for (int k = 0; k < static_cast<int>(panels.size()); ++k) {
            const stand_in_output& panel = panels[static_cast<std::size_t>(k)];
            QTest::addRow("%s, %dx%d at %g", name_of(family), panel.mode_width, panel.mode_height,
                          panel.scale)
                << family << panels << k << (k == 0 ? 1 : 0);
        }
    }
    // COSMIC counts in the buffer's own pixels, before the panel is turned, and turns a new
    // session's first position within other sides than later ones': a fraction of a pixel
    // apart on most transforms, the difference of the panel's sides on 90, 270 and
    // flipped-270.
    for (const stand_in_output panel :
         {stand_in_output{1366, 768, 0, 1.25}, stand_in_output{2256, 1504, 0, 1.5}}) {
        for (std::int32_t transform = 0; transform < 8; ++transform) {
            stand_in_output turned = panel;
            turned.transform = transform;
            QTest::addRow("COSMIC, %dx%d at %g, %s", panel.mode_width, panel.mode_height,
                          panel.scale, transform_names[transform])
                << compositor_family::cosmic << beside_a_plain_panel(turned) << 1 << 0;
        }
    }
    // wlroots and Hyprland count in the panel as the user sees it.
    const std::tuple<compositor_family, stand_in_output> turned_panels[] = {
        {compositor_family::wlroots, {2256, 1504, 1, 1.5}},
        {compositor_family::wlroots, {2880, 1800, 7, 1.75}},
        {compositor_family::hyprland, {1366, 768, 3, 1.25}}};
    for (const auto& [family, panel] : turned_panels) {
        QTest::addRow("%s, %dx%d at %g, %s", name_of(family), panel.mode_width, panel.mode_height,
                      panel.scale, transform_names[panel.transform])
            << family << beside_a_plain_panel(panel) << 1 << 0;
    }
}

void test_cursor_conventions::readings_are_the_pixel_under_the_pointer() {
    QFETCH(compositor_family, family);
    QFETCH(layout, panels);
    QFETCH(int, checked);
    QFETCH(int, elsewhere);
    capture_stand_in compositor(family, panels);
    point_the_reader_at(compositor);
    const auto pixels = pixels_of(family, panels[static_cast<std::size_t>(checked)]);
    const position away = odd_pixel_of(panels[static_cast<std::size_t>(elsewhere)]);

    // A reader that connects while the pointer stays still: the position each session was
    // given as it was made.
    for (const position& pixel : pixels) {
        compositor.put_pointer(pixel.x, pixel.y);
        wayland::compositor_pointer_reader reader;
        QCOMPARE(reading(reader), text_of(pixel));
    }

    // One reader as the pointer goes from pixel to pixel of the panel, off it and back.
    compositor.put_pointer(away.x, away.y);
    wayland::compositor_pointer_reader reader;
    QCOMPARE(reading(reader), text_of(away));
    for (const position& pixel : pixels) {
        for (const position& to : {pixel, away, pixel}) {
            compositor.put_pointer(to.x, to.y);
            QCOMPARE(reading(reader), text_of(to));
        }
    }
}

void test_cursor_conventions::a_cursor_hidden_and_shown_again_on_wlroots_data() {
    QTest::addColumn<position>("start");
    QTest::addColumn<position>("moved"); // on the same panel
    QTest::addColumn<position>("other"); // on another panel
    // wlroots sends a position only when it changed, from (0, 0): on a panel's pixel (0, 0), a
    // session is never sent one.
    const layout panels = side_by_side(compositor_family::wlroots);
    const auto pixels = [&panels](std::size_t k) {
        return pixels_of(compositor_family::wlroots, panels[k]);
    };
    QTest::newRow("pixel (0, 0) of the layout") << pixels(0)[0] << pixels(0)[2] << pixels(1)[2];
    QTest::newRow("pixel (0, 0) of a panel at 1.25")
        << pixels(1)[0] << pixels(1)[1] << pixels(0)[2];
    QTest::newRow("an odd pixel of a panel at 1.75")
        << pixels(3)[2] << pixels(3)[0] << pixels(2)[1];
}

void test_cursor_conventions::a_cursor_hidden_and_shown_again_on_wlroots() {
    QFETCH(position, start);
    QFETCH(position, moved);
    QFETCH(position, other);
    capture_stand_in compositor(compositor_family::wlroots,
                                side_by_side(compositor_family::wlroots));
    point_the_reader_at(compositor);
    compositor.put_pointer(start.x, start.y);
    wayland::compositor_pointer_reader reader;
    QCOMPARE(reading(reader), text_of(start));

    // Hidden, the cursor leaves every session: nowhere to read. Shown again where it was, it
    // enters with no position.
    compositor.hide_cursor();
    QVERIFY(reads_nowhere(reader));
    compositor.show_cursor();
    QCOMPARE(reading(reader), text_of(start));

    // Moved while hidden, it enters where it is now, with that position.
    for (const position& to : {moved, other}) {
        compositor.hide_cursor();
        compositor.put_pointer(to.x, to.y);
        QVERIFY(reads_nowhere(reader));
        compositor.show_cursor();
        QCOMPARE(reading(reader), text_of(to));
    }

    // A reader that connects while it is hidden is told where it was last shown, without an
    // enter; shown again where it was, the enter comes alone.
    compositor.hide_cursor();
    wayland::compositor_pointer_reader later;
    QVERIFY(reads_nowhere(later));
    compositor.show_cursor();
    QCOMPARE(reading(later), text_of(other));
    compositor.hide_cursor();
    compositor.put_pointer(start.x, start.y);
    compositor.show_cursor();
    QCOMPARE(reading(later), text_of(start));
    QCOMPARE(reading(reader), text_of(start));
}

void test_cursor_conventions::hyprland_positions_read_true_only_by_its_own_global() {
    // Hyprland's positions are logical pixels, read true above; without Hyprland's own global
    // the reader can't tell them from wlroots' and takes them for the panel's own pixels.
    capture_stand_in compositor(compositor_family::hyprland, {{2256, 1504, 0, 1.5, 0, 0}}, false);
    point_the_reader_at(compositor);
    const position pixel{333, 218};
    compositor.put_pointer(pixel.x, pixel.y);
    wayland::compositor_pointer_reader reader;
    QVERIFY2(reading(reader) != text_of(pixel), qPrintable(reading(reader)));
}

void test_cursor_conventions::the_command_asks_no_session_bus() {
    // A terminal of a sway session before Xwayland has started, whose session bus doesn't
    // answer: the compositor offers cursor sessions, so the command needs no bus, nor the
    // libraries that would ask it.
    const layout panels = side_by_side(compositor_family::wlroots);
    capture_stand_in compositor(compositor_family::wlroots, panels);
    const position pixel = odd_pixel_of(panels[2]);
    compositor.put_pointer(pixel.x, pixel.y);
    const QString runtime_dir = QString::fromStdString(compositor.runtime_dir());
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                       QString::fromStdString(capture_stand_in::socket_name()));
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + runtime_dir + QStringLiteral("/no-bus"));

    const test_support::finished_command read =
        test_support::run_command({QStringLiteral("-fplain")}, environment);
    QCOMPARE(read.errors, QString());
    QCOMPARE(read.output, text_of(pixel) + QLatin1Char('\n'));
    QCOMPARE(read.status, 0);

    test_support::running_command waiting({QStringLiteral("-i3600")}, environment);
    QVERIFY(waiting.wait_until_asleep());
    static const QRegularExpression bus_parts(
        QStringLiteral("^(libQt6|libdbus|desktop-readers|mutter-reader)"));
    const QStringList libraries = waiting.mapped_libraries();
    QCOMPARE(libraries.filter(bus_parts).join(QLatin1Char(' ')), QString());
    QVERIFY(waiting.send(SIGINT));
    QCOMPARE(waiting.finish().status, 128 + SIGINT);
}

QTEST_GUILESS_MAIN(test_cursor_conventions)
#include "test_cursor_conventions.moc"
