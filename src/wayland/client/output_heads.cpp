/*
 * Mirrors the output manager's heads in a list, so that a scale can be looked up by connector name
 * without asking the compositor again. The manager's listener adds an entry for each head
 * announced, and the head's own listener then fills in its name, modes and scale. A finished head
 * is only marked, by an empty name, and leaves the list at the manager's next done event. The
 * listeners hold raw addresses of the state and of its entries, so both live on the heap and stay
 * where they are.
 */
#include "output_heads.hpp"

#include <algorithm>
#include <vector>

#include <wayland-client.h>

#include "wlr-output-management-unstable-v1-client-protocol.h"

namespace wayland {

struct output_head {
    zwlr_output_head_v1* head = nullptr;
    std::string name;
    std::optional<std::int32_t> scale;
    std::vector<zwlr_output_mode_v1*> modes; // the compositor's, released with the head

    // Release tells the compositor to drop its object too, while destroy only frees the client's
    // proxy; a head bound at an older version has no release request. The modes came from the
    // head's events and share its version, so one check serves both.
    ~output_head() {
        const bool has_release =
            zwlr_output_head_v1_get_version(head) >= ZWLR_OUTPUT_HEAD_V1_RELEASE_SINCE_VERSION;
        for (zwlr_output_mode_v1* mode : modes) {
            if (has_release) {
                zwlr_output_mode_v1_release(mode);
            } else {
                zwlr_output_mode_v1_destroy(mode);
            }
        }
        if (has_release) {
            zwlr_output_head_v1_release(head);
        } else {
            zwlr_output_head_v1_destroy(head);
        }
    }
};

struct output_heads::state {
    zwlr_output_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<output_head>> heads;
};

namespace {

void ignore_mode_size(void*, zwlr_output_mode_v1*, std::int32_t, std::int32_t) {}
void ignore_mode_refresh(void*, zwlr_output_mode_v1*, std::int32_t) {}
void ignore_mode(void*, zwlr_output_mode_v1*) {}

const zwlr_output_mode_v1_listener mode_listener = {ignore_mode_size, ignore_mode_refresh,
                                                    ignore_mode, ignore_mode};

void handle_name(void* data, zwlr_output_head_v1*, const char* name) {
    static_cast<output_head*>(data)->name = name;
}

void handle_mode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* mode) {
    static_cast<output_head*>(data)->modes.push_back(mode);
    zwlr_output_mode_v1_add_listener(mode, &mode_listener, nullptr);
}

// A disabled output has no scale in force, so the old one is forgotten. Enabling does nothing
// here: the scale stays unknown until a scale event sets it.
void handle_enabled(void* data, zwlr_output_head_v1*, std::int32_t enabled) {
    if (enabled == 0) {
        static_cast<output_head*>(data)->scale.reset();
    }
}

// Kept as the raw wl_fixed, in 256ths: a scale of 1.5 is stored as 384.
void handle_scale(void* data, zwlr_output_head_v1*, wl_fixed_t scale) {
    static_cast<output_head*>(data)->scale = scale;
}

void handle_finished(void* data, zwlr_output_head_v1*) {
    // The head is gone: its name no longer tells a scale.
    static_cast<output_head*>(data)->name.clear();
}

void ignore_text(void*, zwlr_output_head_v1*, const char*) {}
void ignore_size(void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {}
void ignore_int(void*, zwlr_output_head_v1*, std::int32_t) {}
void ignore_uint(void*, zwlr_output_head_v1*, std::uint32_t) {}
void ignore_current_mode(void*, zwlr_output_head_v1*, zwlr_output_mode_v1*) {}

// The entries follow the order of the protocol's events. Several share a signature, so swapping
// two of them would compile and send events to the wrong handler.
const zwlr_output_head_v1_listener head_listener = {
    handle_name,         ignore_text, ignore_size, handle_mode,  handle_enabled,
    ignore_current_mode, ignore_size, ignore_int,  handle_scale, handle_finished,
    ignore_text,         ignore_text, ignore_text, ignore_uint};

void handle_head(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* head) {
    auto* heads = static_cast<output_heads::state*>(data);
    // The listener keeps this address, which a growing vector of pointers leaves unchanged.
    auto added = std::make_unique<output_head>();
    added->head = head;
    zwlr_output_head_v1_add_listener(head, &head_listener, added.get());
    heads->heads.push_back(std::move(added));
}

void handle_done(void* data, zwlr_output_manager_v1*, std::uint32_t) {
    // What a head said before it finished is of no use once the compositor has said all.
    std::erase_if(static_cast<output_heads::state*>(data)->heads,
                  [](const auto& head) { return head->name.empty(); });
}

void ignore_finished(void*, zwlr_output_manager_v1*) {}

const zwlr_output_manager_v1_listener manager_listener = {handle_head, handle_done,
                                                          ignore_finished};

} // namespace

output_heads::output_heads(zwlr_output_manager_v1* manager)
    : state_(std::make_unique<state>()) {
    state_->manager = manager;
    zwlr_output_manager_v1_add_listener(manager, &manager_listener, state_.get());
}

// The heads go before the manager that announced them; their destructors still send requests on
// the connection, so it must be open here.
output_heads::~output_heads() {
    state_->heads.clear();
    zwlr_output_manager_v1_destroy(state_->manager);
}

// The result is none both when no head has this name and when the head is there without a scale.
std::optional<std::int32_t> output_heads::scale_of(const std::string& connector) const {
    const auto found = std::find_if(state_->heads.begin(), state_->heads.end(),
                                    [&](const auto& head) { return head->name == connector; });
    return found != state_->heads.end() ? (*found)->scale : std::nullopt;
}

} // namespace wayland
