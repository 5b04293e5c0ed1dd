#pragma once

#include <memory>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// The reader of a GNOME session. Only that reader needs PipeWire, so the programs load it as a
// module when a GNOME session chooses it (mutter_reader_loader.cpp), and no other session loads
// PipeWire; tests and benchmarks link it (mutter_reader_linked.cpp). A program links one of the
// two.
[[nodiscard]] std::unique_ptr<sampling::pointer_reader> make_mutter_reader();

// The module's one entry point, by this name.
using make_mutter_reader_entry = sampling::pointer_reader* (*)();
inline constexpr const char* make_mutter_reader_symbol = "mouse_coords_make_mutter_reader";

} // namespace wayland
