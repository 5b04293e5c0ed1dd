#pragma once

#include <memory>
#include <string>

#include "session/reader_for_session.hpp"
#include "support/hyprland_stand_in.hpp"
#include "support/pointer_mover.hpp"

namespace bench {

// How the benchmark moves the pointer of the session it measures.
struct session_mover {
    std::string name;
    std::unique_ptr<test_support::pointer_mover> mover;
    // --hyprland only: the stand-in and the facts that lead to it.
    std::unique_ptr<test_support::hyprland_stand_in> stand_in;
    session::session_facts facts;
};

// mode: "--x11" or "--hyprland" on an Xvfb of the benchmark's own; empty for the session
// the benchmark runs in.
session_mover make_mover(const std::string& mode);

} // namespace bench
