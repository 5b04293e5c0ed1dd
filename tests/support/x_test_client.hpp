#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace test_support {

// A second client of the test's X server that moves the pointer and closes windows the way a
// user and a window manager would.
class x_test_client {
public:
    // Connects to the display, $DISPLAY when null; warps go to the root of its screen.
    explicit x_test_client(const char* display_name = nullptr);
    ~x_test_client();
    x_test_client(const x_test_client&) = delete;
    x_test_client& operator=(const x_test_client&) = delete;

    // Xvfb ignores pointer warps while no window is mapped.
    void map_window();
    // Returns once the server has moved the pointer.
    void warp_pointer(int x, int y);
    // Sends WM_DELETE_WINDOW, as the close button of a window manager does.
    void request_close(std::uint32_t window);
    // The window's WM_CLASS: its instance's name and its class's, as a desktop matches them.
    std::vector<std::string> window_class(std::uint32_t window);

private:
    void sync();
    std::uint32_t intern(const char* name);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

} // namespace test_support
