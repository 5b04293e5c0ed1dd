#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QTest>

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include "wayland/mutter/cursor_in_layout.hpp"

Q_DECLARE_METATYPE(std::optional<sampling::position>)

namespace {

// A stream buffer's cursor metadata as mutter lays it out: the sprite's bitmap, when the
// sprite is new, follows the cursor in the same block.
constexpr std::size_t sprite_side = 16;

// The cursor must stay the first member: bitmap_offset counts from the cursor's own start, while
// offsetof counts from the block's.
struct cursor_block {
    spa_meta_cursor cursor{};
    spa_meta_bitmap bitmap{};
    std::array<std::uint32_t, sprite_side * sprite_side> pixels{};
};

} // namespace

// mutter sends a cursor's position with the hotspot of its sprite; a reading is where the
// pointer is, not where the sprite's image starts.
class test_pipewire_cursor_streams : public QObject {
    Q_OBJECT

private slots:
    void a_reading_is_the_pointer_whatever_the_sprite_data();
    void a_reading_is_the_pointer_whatever_the_sprite();
    void a_position_is_taken_only_where_a_monitor_holds_it_data();
    void a_position_is_taken_only_where_a_monitor_holds_it();
};

void test_pipewire_cursor_streams::a_reading_is_the_pointer_whatever_the_sprite_data() {
    QTest::addColumn<std::uint32_t>("cursor_id");
    QTest::addColumn<bool>("is_sprite_new");
    QTest::addColumn<int>("hotspot_x");
    QTest::addColumn<int>("hotspot_y");
    QTest::addColumn<std::optional<sampling::position>>("expected");
    // The monitor lies right of a first one, at scale 2 (1920×1080, 960×540 in the layout);
    // the stream says (101, 51).
    const std::optional<sampling::position> pointer = sampling::position{1330, 25};
    // Halved for the scale and rounded down, (101, 51) becomes (50, 25); the monitor's left edge
    // then adds 1280 to x.
    QTest::newRow("position only, the sprite unchanged")
        << std::uint32_t{1} << false << 0 << 0 << pointer;
    // Adding the hotspot would give (1334, 29) and subtracting it (1326, 22), so this row tells
    // either mistake from the right reading.
    QTest::newRow("new sprite with its hotspot inside (a text cursor's middle)")
        << std::uint32_t{2} << true << 8 << 7 << pointer;
    // An id of 0 says that the cursor isn't in this stream, so the position, filled in all the
    // same, must be ignored.
    QTest::newRow("pointer on another monitor")
        << std::uint32_t{0} << false << 0 << 0 << std::optional<sampling::position>();
}

void test_pipewire_cursor_streams::a_reading_is_the_pointer_whatever_the_sprite() {
    QFETCH(std::uint32_t, cursor_id);
    QFETCH(bool, is_sprite_new);
    QFETCH(int, hotspot_x);
    QFETCH(int, hotspot_y);
    QFETCH(std::optional<sampling::position>, expected);
    const wayland::monitor_place first{"Meta-0", 0, 0, 1.0, 1280, 720};
    const wayland::monitor_place monitor{"Meta-1", 1280, 0, 2.0, 960, 540};
    cursor_block block;
    block.cursor.id = cursor_id;
    block.cursor.position = {101, 51};
    if (is_sprite_new) {
        block.cursor.hotspot = {hotspot_x, hotspot_y};
        block.cursor.bitmap_offset = offsetof(cursor_block, bitmap);
        block.bitmap.format = SPA_VIDEO_FORMAT_RGBA;
        block.bitmap.size = {sprite_side, sprite_side};
        block.bitmap.stride = sprite_side * sizeof(std::uint32_t);
        // The pixels' offset counts from the bitmap's header, not from the start of the block,
        // hence the difference.
        block.bitmap.offset = offsetof(cursor_block, pixels) - offsetof(cursor_block, bitmap);
    }

    QCOMPARE(wayland::pointer_in_layout(&block.cursor, monitor, {first, monitor}), expected);
}

void test_pipewire_cursor_streams::a_position_is_taken_only_where_a_monitor_holds_it_data() {
    // Two monitors side by side, the second at scale 2: 1280×720 at (0, 0), 1920×1080 (960×540
    // in the layout) at (1280, 0). The column says which one's stream tells the position.
    QTest::addColumn<int>("stream");
    QTest::addColumn<int>("stream_x");
    QTest::addColumn<int>("stream_y");
    QTest::addColumn<std::optional<sampling::position>>("expected");
    QTest::addColumn<QString>("failure");
    using at = std::optional<sampling::position>;
    const QString none;
    QTest::newRow("on the first monitor") << 0 << 1279 << 719 << at({1279, 719}) << none;
    QTest::newRow("on the second monitor") << 1 << 1919 << 1079 << at({2239, 539}) << none;
    // -12 halves to -6, so the pointer is at (1274, 20), which the first monitor holds: an empty
    // result, but no failure.
    QTest::newRow("the second's stream, the pointer left of it, on the first: not its to tell")
        << 1 << -12 << 40 << at() << none;
    // (1920, 1080) halves to (960, 540), one past the last layout pixel on both axes; an overshoot
    // this small is pulled back instead of failing.
    QTest::newRow("rounded a stream pixel past the second's right edge: on its last pixel")
        << 1 << 1920 << 1080 << at({2239, 539}) << none;
    QTest::newRow("(1111, 999) on the first monitor, whose height is 720")
        << 0 << 1111 << 999 << at()
        << QString::fromUtf8("GNOME が知らせたマウスポインターの位置 (1111, 999) "
                             "は、どの画面の上にもありません");
    QTest::newRow("below the second monitor, beside the first")
        << 1 << 100 << 1200 << at()
        << QString::fromUtf8("GNOME が知らせたマウスポインターの位置 (1330, 600) "
                             "は、どの画面の上にもありません");
    // 1923 halves to 961 and lands at 2241, while the last column is 2239: too far to be pulled
    // back as 2240 is.
    QTest::newRow("two layout pixels right of the second monitor")
        << 1 << 1923 << 0 << at()
        << QString::fromUtf8(
               "GNOME が知らせたマウスポインターの位置 (2241, 0) は、どの画面の上にもありません");
}

void test_pipewire_cursor_streams::a_position_is_taken_only_where_a_monitor_holds_it() {
    QFETCH(int, stream);
    QFETCH(int, stream_x);
    QFETCH(int, stream_y);
    QFETCH(std::optional<sampling::position>, expected);
    QFETCH(QString, failure);
    const std::vector<wayland::monitor_place> layout{{"Meta-0", 0, 0, 1.0, 1280, 720},
                                                     {"Meta-1", 1280, 0, 2.0, 960, 540}};
    cursor_block block;
    block.cursor.id = 1;
    block.cursor.position = {stream_x, stream_y};

    // Stays empty when the call throws, which is why the failing rows expect an empty position as
    // well as a text.
    std::optional<sampling::position> got;
    QString description;
    try {
        // A wrong stream index makes at() throw std::out_of_range, which is no runtime_error and
        // so can't pass for an expected failure.
        got = wayland::pointer_in_layout(&block.cursor, layout.at(stream), layout);
    } catch (const std::runtime_error& e) {
        description = QString::fromUtf8(e.what());
    }

    QCOMPARE(description, failure);
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(test_pipewire_cursor_streams)
#include "test_pipewire_cursor_streams.moc"
