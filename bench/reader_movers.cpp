#include "reader_movers.hpp"

#include <stdexcept>

#include <QRect>

#include "kwin_fake_pointer.hpp"
#include "mutter/mutter_remote_pointer.hpp"
#include "session/session_start.hpp"
#include "support/x_test_client.hpp"
#include "wlr_virtual_pointer.hpp"

namespace bench {
namespace {

class x11_mover final : public test_support::pointer_mover {
public:
    x11_mover() { client_.map_window(); }
    void move_to(int x, int y) override { client_.warp_pointer(x, y); }

private:
    test_support::x_test_client client_;
};

class hyprland_mover final : public test_support::pointer_mover {
public:
    explicit hyprland_mover(test_support::hyprland_stand_in& hyprland)
        : hyprland_(hyprland) {}
    void move_to(int x, int y) override {
        hyprland_.move_to(std::to_string(x), std::to_string(y));
    }

private:
    test_support::hyprland_stand_in& hyprland_;
};

class kwin_mover final : public test_support::pointer_mover {
public:
    void move_to(int x, int y) override { pointer_.move_to(x, y); }

private:
    test_support::kwin_fake_pointer pointer_;
};

// Moves mutter's pointer in the pixels of the monitor under the place.
class mutter_mover final : public test_support::pointer_mover {
public:
    mutter_mover() {
        if (!pointer_.start()) {
            throw std::runtime_error(pointer_.error().toStdString());
        }
    }
    void move_to(int x, int y) override {
        const auto& monitors = pointer_.monitors();
        // With a second monitor at origin (1920, 0), the place (2000, 50) becomes move(1, 80, 50).
        // QRect leaves out the far edge, so x = 1920 belongs to the second monitor and not to a
        // 1920 wide first one. A place on no monitor leaves the pointer where it is.
        for (std::size_t k = 0; k < monitors.size(); ++k) {
            const QRect area(monitors[k].origin, monitors[k].size);
            if (area.contains(x, y)) {
                pointer_.move(k, x - area.x(), y - area.y());
                return;
            }
        }
    }

private:
    test_support::mutter::remote_pointer pointer_;
};

// A wlroots compositor's pointer, moved by a virtual pointer of the benchmark's own.
class wlr_mover final : public test_support::pointer_mover {
public:
    wlr_mover() {
        if (!pointer_.is_ready()) {
            throw std::runtime_error("the compositor offers no virtual pointer");
        }
    }
    void move_to(int x, int y) override {
        // The runner's layout has its corner at (0, 0); its extent only bounds the check.
        pointer_.move_to({x, y}, QRect(0, 0, 1 << 15, 1 << 15));
    }

private:
    test_support::wlr_virtual_pointer pointer_;
};

} // namespace

session_mover make_mover(const std::string& mode) {
    session_mover session;
    if (mode == "--x11") {
        session.name = "X11 (Xvfb)";
        session.mover = std::make_unique<x11_mover>();
        return session;
    }
    if (mode == "--hyprland") {
        session.name = "Hyprland (stand-in socket on Xvfb)";
        session.stand_in = std::make_unique<test_support::hyprland_stand_in>();
        session.mover = std::make_unique<hyprland_mover>(*session.stand_in);
        setenv("XDG_RUNTIME_DIR", session.stand_in->runtime_dir().c_str(), 1);
        session.facts.server = x11::server_kind::xwayland;
        session.facts.hyprland_signature = test_support::hyprland_stand_in::signature();
        session.facts.runtime_dir = session.stand_in->runtime_dir();
        return session;
    }
    session::session_start start;
    const auto reader = start.open_reader();
    switch (session::choose_backend(start.facts())) {
    case session::backend::kwin:
        session.name = "KWin (headless, fake input)";
        session.mover = std::make_unique<kwin_mover>();
        return session;
    case session::backend::mutter:
        session.name = "mutter (headless, remote desktop)";
        session.mover = std::make_unique<mutter_mover>();
        return session;
    case session::backend::cursor_capture:
    case session::backend::overlay:
    case session::backend::wayfire:
        session.name = "wlroots (headless, virtual pointer)";
        session.mover = std::make_unique<wlr_mover>();
        return session;
    default:
        throw std::runtime_error("no way to move the pointer of this session");
    }
}

} // namespace bench
