#pragma once

namespace test_support {

// Moves the real pointer of a session the way a user's hand would: XTest-free warps on an
// X server of its own, a compositor's own input injection under Wayland. Returns once the
// compositor has been told.
class pointer_mover {
public:
    virtual ~pointer_mover() = default;
    virtual void move_to(int x, int y) = 0;
};

} // namespace test_support
