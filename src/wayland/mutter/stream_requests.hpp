#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

struct spa_pod;
struct spa_pod_builder;

// What the program asks of each of mutter's screen-cast streams: its format, the cursor
// metadata alone of what comes with its buffers, and how often they may come.
namespace wayland {

// The frame rate to ask mutter for, for readings interval apart; nullopt for readings outside
// a run, whose spacing nobody knows.
std::uint32_t max_frames_per_second(std::optional<std::chrono::nanoseconds> interval);

// The formats the stream takes, at up to frames_per_second frames a second, built in b.
[[nodiscard]] const spa_pod* format_request(spa_pod_builder& b, std::uint32_t frames_per_second);

// The cursor metadata, with room for the cursor's image, built in b.
[[nodiscard]] const spa_pod* cursor_meta_request(spa_pod_builder& b);

} // namespace wayland
