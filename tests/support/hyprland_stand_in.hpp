#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

namespace test_support {

// Hyprland isn't packaged for Debian, so the tests talk to this stand-in instead: a socket
// at $XDG_RUNTIME_DIR/hypr/SIGNATURE/.socket.sock that answers one request a connection, as
// Hyprland's request socket does, with "j/cursorpos" answered in Hyprland's JSON form.
class hyprland_stand_in {
public:
    enum class behaviour { answer, stay_silent, answer_garbage };

    explicit hyprland_stand_in(behaviour how = behaviour::answer);
    ~hyprland_stand_in();
    hyprland_stand_in(const hyprland_stand_in&) = delete;
    hyprland_stand_in& operator=(const hyprland_stand_in&) = delete;

    [[nodiscard]] std::string runtime_dir() const { return runtime_dir_.path().toStdString(); }
    [[nodiscard]] static std::string signature() { return "0123abcd_1700000000_42"; }

    // The cursor position the next answers give, in Hyprland's form ("12.5" allowed).
    void move_to(const std::string& x, const std::string& y);
    [[nodiscard]] std::vector<std::string> requests();

private:
    void serve();
    void answer(int client);

    QTemporaryDir runtime_dir_;
    behaviour how_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::mutex mutex_;
    std::string x_ = "0";
    std::string y_ = "0";
    std::vector<std::string> requests_;
    std::vector<int> held_clients_;
    std::thread server_;
};

} // namespace test_support
