#pragma once

#include <memory>

#include "sampling/pointer_reader.hpp"
#include "session/session_facts.hpp"

// Which pointer reader a desktop session gets. Nothing above the reader interface learns
// which one it is.
namespace session {

enum class backend { x11, kwin, mutter, hyprland, wayfire, cursor_capture, overlay, unsupported };

[[nodiscard]] backend choose_backend(const session_facts& facts);

// The reader for the session: x11_reader itself on a plain X server, else the compositor's;
// where none can be had, one that fails every reading with why. Cheap: a reader that needs a
// script, a stream or a permission sets it up at its first reading.
[[nodiscard]] std::unique_ptr<sampling::pointer_reader>
reader_for_session(const session_facts& facts,
                   std::unique_ptr<sampling::pointer_reader> x11_reader);

} // namespace session
