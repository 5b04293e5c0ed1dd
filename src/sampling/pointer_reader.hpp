#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace sampling {

struct position {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const position&, const position&) = default;
};

// Where the mouse pointer is on the whole screen, in pixels from its top-left corner.
class pointer_reader {
public:
    virtual ~pointer_reader() = default;

    // Throws std::exception with a UTF-8 description when the position can't be read.
    virtual position read_position() = 0;

    // The bounds of a run, on the run's worker. A reader that needs something of the
    // compositor only while a run reads (a screen cast, which the desktop shows the user as
    // sharing the screen) takes it at run_begins and gives it back at run_ended. run_begins
    // returns at once: what it sets up comes while the run waits its first interval, and the
    // first reading waits for it. A reading outside a run sets up what it needs itself.
    // interval is the run's wait before each reading: where fresher readings cost the
    // compositor more work, a reader buys only the freshness that such a run can show.
    virtual void run_begins(std::chrono::nanoseconds /*interval*/) noexcept {}
    virtual void run_ended() noexcept {}

    // Gives back what the reader holds outside this process (a script loaded into the
    // compositor, a screen-cast session). The program ends without destroying its reader, so
    // it calls this on the way out; a reading after it may fail, with released_description.
    virtual void release() noexcept {}
};

// Why a reading after release() fails, whichever reader it is.
inline constexpr char released_description[] = "マウスポインターの読み取りは終了しています";

} // namespace sampling
