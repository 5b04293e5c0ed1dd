#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <QTest>

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include "wayland/mutter/pipewire_cursor_streams.hpp"

Q_DECLARE_METATYPE(std::optional<sampling::position>)

namespace {

// A stream buffer's cursor metadata as mutter lays it out: the sprite's bitmap, when the
// sprite is new, follows the cursor in the same block.
constexpr std::size_t sprite_side = 16;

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
};

void test_pipewire_cursor_streams::a_reading_is_the_pointer_whatever_the_sprite_data() {
    QTest::addColumn<std::uint32_t>("cursor_id");
    QTest::addColumn<bool>("is_sprite_new");
    QTest::addColumn<int>("hotspot_x");
    QTest::addColumn<int>("hotspot_y");
    QTest::addColumn<std::optional<sampling::position>>("expected");
    // The monitor lies right of a first one, at scale 2; the stream says (101, 51).
    const std::optional<sampling::position> pointer = sampling::position{1330, 25};
    QTest::newRow("position only, the sprite unchanged")
        << std::uint32_t{1} << false << 0 << 0 << pointer;
    QTest::newRow("new sprite with its hotspot inside (a text cursor's middle)")
        << std::uint32_t{2} << true << 8 << 7 << pointer;
    QTest::newRow("pointer on another monitor")
        << std::uint32_t{0} << false << 0 << 0 << std::optional<sampling::position>();
}

void test_pipewire_cursor_streams::a_reading_is_the_pointer_whatever_the_sprite() {
    QFETCH(std::uint32_t, cursor_id);
    QFETCH(bool, is_sprite_new);
    QFETCH(int, hotspot_x);
    QFETCH(int, hotspot_y);
    QFETCH(std::optional<sampling::position>, expected);
    const wayland::monitor_place monitor{"Meta-1", 1280, 0, 2.0};
    cursor_block block;
    block.cursor.id = cursor_id;
    block.cursor.position = {101, 51};
    if (is_sprite_new) {
        block.cursor.hotspot = {hotspot_x, hotspot_y};
        block.cursor.bitmap_offset = offsetof(cursor_block, bitmap);
        block.bitmap.format = SPA_VIDEO_FORMAT_RGBA;
        block.bitmap.size = {sprite_side, sprite_side};
        block.bitmap.stride = sprite_side * sizeof(std::uint32_t);
        block.bitmap.offset = offsetof(cursor_block, pixels) - offsetof(cursor_block, bitmap);
    }

    QCOMPARE(wayland::pointer_in_layout(&block.cursor, monitor), expected);
}

QTEST_GUILESS_MAIN(test_pipewire_cursor_streams)
#include "test_pipewire_cursor_streams.moc"
