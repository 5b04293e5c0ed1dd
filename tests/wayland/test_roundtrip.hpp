#pragma once

#include <chrono>
#include <stdexcept>

#include <QtGlobal>

#include "wayland/client/wayland_calls.hpp"

namespace test_support {

// A round trip of a Wayland client of the test's own (a virtual pointer or keyboard, a
// witness): a compositor that has gone, or doesn't answer within 5 s, fails it rather than
// hold the test until its session runs out of time. what names the call in the warning that
// says so; a client's last round trip, which may meet a compositor the test has ended, gives
// none.
inline bool roundtrip(wl_display* display, const char* what = nullptr) {
    try {
        wayland::roundtrip(display, std::chrono::seconds(5));
        return true;
    } catch (const std::runtime_error& e) {
        if (what != nullptr) {
            qWarning("%s: %s", what, e.what());
        }
        return false;
    }
}

} // namespace test_support
