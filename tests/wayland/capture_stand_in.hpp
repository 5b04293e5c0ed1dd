#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

namespace test_support {

// Whose count of a cursor session's position the stand-in follows.
enum class compositor_family { wlroots, cosmic, hyprland };

// An output as the user set it up.
struct stand_in_output {
    std::int32_t mode_width = 0;
    std::int32_t mode_height = 0;
    std::int32_t transform = 0; // wl_output.transform
    double scale = 1;
    std::int32_t x = 0; // its top-left corner in the layout, logical pixels
    std::int32_t y = 0;
};

struct logical_size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The output's size in the layout as the family works it out from the turned mode: wlroots
// divides by its float scale and truncates, and Hyprland's monitor box is taken the same way;
// smithay (COSMIC) rounds.
[[nodiscard]] logical_size logical_size_of(compositor_family family,
                                           const stand_in_output& output);

// A compositor of the tests' own on libwayland-server, at $XDG_RUNTIME_DIR/socket_name() in a
// private runtime folder, for the Wayland client reader: the outputs (wl_output 3, xdg_output 3),
// a seat with a pointer (wl_seat 5), output capture sources and pointer cursor sessions
// (ext-image-copy-capture-v1; no frames), and the global by which the reader knows COSMIC or
// Hyprland. Each session is told where the pointer is as the family's compositor tells it, at
// the moments it does (the models are in the source). Its event loop runs on a thread of its
// own, which alone touches its objects; the calls below wait until it has done their work, so
// that what it sent reaches the client before the answer to the client's next round trip.
class capture_stand_in {
public:
    // The pointer starts at the first output's top-left corner. has_marker: whether the
    // family's own global is offered (wlroots has none).
    capture_stand_in(compositor_family family, const std::vector<stand_in_output>& outputs,
                     bool has_marker = true);
    ~capture_stand_in();
    capture_stand_in(const capture_stand_in&) = delete;
    capture_stand_in& operator=(const capture_stand_in&) = delete;

    [[nodiscard]] std::string runtime_dir() const { return runtime_dir_.path().toStdString(); }
    [[nodiscard]] static std::string socket_name() { return "wayland-stand-in"; }

    // Moves the pointer to a whole logical pixel of the layout.
    void put_pointer(std::int32_t x, std::int32_t y);
    // The cursor image goes and comes back, the pointer staying where it is.
    void hide_cursor();
    void show_cursor();

    struct server;

private:
    void serve(std::promise<void>& ready, compositor_family family,
               const std::vector<stand_in_output>& outputs, bool has_marker);
    void on_server(std::function<void(server&)> work);
    void run_posted();

    QTemporaryDir runtime_dir_;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::deque<std::packaged_task<void()>> posted_;
    std::unique_ptr<server> server_; // the server thread's alone
    std::thread thread_;
};

} // namespace test_support
