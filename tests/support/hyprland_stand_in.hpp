#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include <sys/types.h>

namespace test_support {

// Hyprland isn't packaged for Debian, so the tests talk to this stand-in instead: a socket
// at $XDG_RUNTIME_DIR/hypr/SIGNATURE/.socket.sock that answers one request a connection, as
// Hyprland's request socket does, with "j/cursorpos" and "j/monitors" answered in Hyprland's
// JSON form.
class hyprland_stand_in {
public:
    enum class behaviour { answer, stay_silent, answer_garbage };

    // A monitor as j/monitors tells it: its place in the layout, its mode before the transform,
    // and its scale as Hyprland prints it, to two decimals.
    struct monitor {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::string scale = "1.00";
        int transform = 0; // wl_output.transform
    };

    // listening_uid: the user the socket's listener runs as, which a client learns through
    // SO_PEERCRED; someone else than the test needs root.
    explicit hyprland_stand_in(behaviour how = behaviour::answer,
                               std::optional<uid_t> listening_uid = std::nullopt);
    ~hyprland_stand_in();
    hyprland_stand_in(const hyprland_stand_in&) = delete;
    hyprland_stand_in& operator=(const hyprland_stand_in&) = delete;

    [[nodiscard]] std::string runtime_dir() const { return runtime_dir_.path().toStdString(); }
    [[nodiscard]] static std::string signature() { return "0123abcd_1700000000_42"; }
    [[nodiscard]] std::string socket_path() const;

    // The cursor position the next answers give, in Hyprland's form ("12.5" allowed).
    void move_to(const std::string& x, const std::string& y);
    // The monitors the next answers list. At first one monitor large enough for every place a
    // test puts the pointer at, left of and above the origin too.
    void set_monitors(std::vector<monitor> monitors);
    [[nodiscard]] std::vector<std::string> requests();

private:
    void serve();
    void answer(int client);
    [[nodiscard]] std::string monitors_answer() const; // under mutex_

    QTemporaryDir runtime_dir_;
    behaviour how_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::mutex mutex_;
    std::string x_ = "0";
    std::string y_ = "0";
    std::vector<monitor> monitors_{{-8192, -8192, 16384, 16384}};
    std::vector<std::string> requests_;
    std::vector<int> held_clients_;
    std::thread server_;
};

} // namespace test_support
