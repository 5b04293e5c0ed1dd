#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QDBusConnection>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// Reads the pointer through a script this reader loads into KWin: KWin calls the program back
// over the session bus with the cursor's position at each move, and a reading returns the
// latest one without asking KWin anything. Positions are in KWin's global layout, logical
// pixels.
//
// The script is loaded at the first reading, not at construction: a program that never starts
// a run leaves nothing in KWin. A KWin that restarts gets a new script at the next reading,
// and a script whose program was killed unloads itself. Needs the application object.
//
// Positions are taken from KWin's own bus connection only, and one that none of KWin's
// outputs holds is a failure, never a reading.
class kwin_pointer_reader final : public sampling::pointer_reader {
public:
    kwin_pointer_reader();
    ~kwin_pointer_reader() override;
    kwin_pointer_reader(const kwin_pointer_reader&) = delete;
    kwin_pointer_reader& operator=(const kwin_pointer_reader&) = delete;

    // The first reading waits for KWin's first callback, up to a few seconds.
    sampling::position read_position() override;
    // Unloads the script and removes its file; readings fail from then on.
    void release() noexcept override;

    // The name the script is loaded under in KWin; empty until the first reading has loaded
    // it.
    [[nodiscard]] std::string script_name() const;

    // KWin's callback, on the receiving thread; is_on_an_output false when none of KWin's
    // outputs holds the position.
    void take_position(std::int32_t x, std::int32_t y, bool is_on_an_output) noexcept;
    // KWin left the bus or was replaced, on the receiving thread: the latest position is no
    // longer current, and the script is gone.
    void lose_script() noexcept;

private:
    struct loaded_script;

    sampling::position read_first_position();
    sampling::position checked(std::uint64_t packed) const;
    void reload_script();
    void load_script();

    // Held, not looked up at each reading: asking it whether it is still connected is then
    // the one cost of a reading.
    const QDBusConnection bus_;
    // x in the high half, y in the low half; valid once has_position_ is set. A position no
    // output holds is kept apart in stray_, and latest_ holds a mark instead: one atomic, so
    // that no reading can pair a stray position with a mark that says it is none.
    std::atomic<std::uint64_t> latest_{0};
    std::atomic<std::uint64_t> stray_{0};
    std::atomic<bool> has_position_{false};
    std::atomic<bool> is_released_{false};
    std::atomic<bool> is_script_lost_{false};

    // Guards script_ and serialises loading against release().
    mutable std::mutex mutex_;
    std::unique_ptr<loaded_script> script_;
    // The first position's own lock: the receiving thread never takes mutex_, which is held
    // while a failed load waits for that thread to end.
    std::mutex signal_mutex_;
    std::condition_variable first_position_;
};

} // namespace wayland
