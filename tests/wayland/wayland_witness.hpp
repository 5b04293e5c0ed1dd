#pragma once

namespace test_support {

// Another program's window, a plain Wayland client with no toolkit between it and the
// compositor: a full-screen window that prints, every 100 ms, the button presses and releases,
// wheel notches and pointer enters and leaves the compositor sent it, and whether it is shown:
// "presses releases notches enters leaves shown". Returns when the compositor goes.
int run_wayland_witness();

} // namespace test_support
