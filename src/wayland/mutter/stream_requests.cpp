#include "stream_requests.hpp"

#include <array>

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace wayland {
namespace {

// The cursor metadata carries the cursor's image after the position; room for a 64 × 64 one is
// the usual request, and mutter sends no bitmap larger than the room given.
constexpr std::int32_t cursor_meta_size(std::size_t width, std::size_t height) {
    return static_cast<std::int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                                     width * height * 4);
}

// Formats mutter offers for a screen cast; the pixels are never looked at.
constexpr std::array video_formats{SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
                                   SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB};

} // namespace

const spa_pod* format_request(spa_pod_builder& b, std::uint32_t frames_per_second) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);

    spa_pod_frame choice{};
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, video_formats.front());
    for (const auto format : video_formats) {
        spa_pod_builder_id(&b, format);
    }
    spa_pod_builder_pop(&b, &choice);

    // mutter 43 offers the monitor's own size alone; the smallest is preferred should a later
    // one offer a choice.
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, 16384, 16384);
    spa_pod_builder_pop(&b, &choice);

    // A variable frame rate, paced by changes, no faster than the maximum. mutter offers rates
    // up to the monitor's refresh rate; a lower one, a 59.94 Hz panel's, still meets the range.
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, frames_per_second, 1);
    spa_pod_builder_fraction(&b, 1, 1);
    spa_pod_builder_fraction(&b, frames_per_second, 1);
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* cursor_meta_request(spa_pod_builder& b) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_Cursor);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_frame choice{};
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, cursor_meta_size(64, 64));
    spa_pod_builder_int(&b, cursor_meta_size(1, 1));
    spa_pod_builder_int(&b, cursor_meta_size(1024, 1024));
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

std::uint32_t max_frames_per_second(std::optional<std::chrono::nanoseconds> interval) {
    // mutter 43 holds a stream to its maximum frame rate, metadata-only buffers of pointer
    // motion included (both go by the time of the last buffer sent): a motion that comes too
    // soon after it waits, and goes out with a whole frame that mutter paints and copies one
    // frame interval after the last buffer. While the stream is on it also paints whole frames
    // when nothing moves, more of them at a higher rate. So the rate buys freshness with the
    // compositor's work: measured in a headless mutter 43 on two cores under software
    // rendering, at 10 frames a second a reading trails a moving pointer by 70-90 ms in the
    // median, and mutter takes about a third of a core while the pointer rests; at 60 the lag
    // is 30-50 ms (mutter can't paint 60 frames a second there), for up to three quarters of a
    // core. Readings 100 ms or more apart seldom repeat one another at 10 frames a second;
    // closer ones would, and there the highest rate is worth its cost.
    constexpr std::uint32_t economical = 10;
    constexpr std::uint32_t freshest = 60;
    constexpr std::chrono::milliseconds economical_frame(1000 / economical);
    return interval && *interval < economical_frame ? freshest : economical;
}

} // namespace wayland
