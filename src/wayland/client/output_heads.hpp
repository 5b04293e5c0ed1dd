#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct zwlr_output_manager_v1;

namespace wayland {

// The compositor's word on each output's scale, through wlr-output-management (sway, labwc,
// river, Wayfire, COSMIC): the one place where a compositor states the scale it lays an output
// out with, rather than a rounded figure.
class output_heads {
public:
    // Takes the bound manager over; its heads are followed as their events are dispatched.
    explicit output_heads(zwlr_output_manager_v1* manager);
    ~output_heads();
    output_heads(const output_heads&) = delete;
    output_heads& operator=(const output_heads&) = delete;

    // The scale of the output with this connector name, as a wl_fixed; none where unknown.
    [[nodiscard]] std::optional<std::int32_t> scale_of(const std::string& connector) const;

    struct state;

private:
    std::unique_ptr<state> state_;
};

} // namespace wayland
