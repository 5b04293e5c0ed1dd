#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include <sys/types.h>

namespace test_support {

// Wayfire's IPC socket for the unit tests, which run where no Wayfire does: a socket at
// $XDG_RUNTIME_DIR/wayfire-wayland-1-.socket, as Wayfire 0.10 names it, that takes messages
// framed with their length and answers window-rules/get_cursor_position and
// window-rules/list-outputs in Wayfire's JSON form, any number of them on one connection.
class wayfire_stand_in {
public:
    enum class behaviour {
        answer,
        answer_in_pieces,        // the header and the body in separate writes
        stay_silent,             // keeps what it owes until release_held_answers()
        answer_garbage,          // a framed message that isn't JSON
        answer_unframed,         // text with no length before it
        answer_error,            // Wayfire 0.9's answer, or a Wayfire without ipc-rules
        answer_without_position, // {"result":"ok"} alone
        close_at_once,           // closes the connection on the first request
        close_mid_answer,        // a header, part of the body, then closes
    };

    // An output's place in the layout, as list-outputs tells it ("geometry").
    struct output {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // listening_uid: the user the socket's listener runs as, which a client learns through
    // SO_PEERCRED; someone else than the test needs root.
    explicit wayfire_stand_in(behaviour how = behaviour::answer,
                              std::optional<uid_t> listening_uid = std::nullopt);
    ~wayfire_stand_in();
    wayfire_stand_in(const wayfire_stand_in&) = delete;
    wayfire_stand_in& operator=(const wayfire_stand_in&) = delete;

    [[nodiscard]] std::string runtime_dir() const { return runtime_dir_.path().toStdString(); }
    [[nodiscard]] std::string socket_path() const;

    // The cursor position the next answers give, as JSON numbers ("640.0", "-0.5").
    void move_to(const std::string& x, const std::string& y);
    // The outputs the next answers list. At first one output large enough for every place a
    // test puts the pointer at, left of and above the origin too.
    void set_outputs(std::vector<output> outputs);
    void set_behaviour(behaviour how);
    // Writes the answers stay_silent held back, each with the position of its request's time.
    void release_held_answers();

    // Ends as a killed Wayfire does: its socket stays, and nothing listens any more.
    void stop();
    // Listens at the same path again, as a new Wayfire does after removing the old socket.
    void start();
    // Closes every connection while listening on, as Wayfire does to a client it can't write to.
    void close_connections();

    [[nodiscard]] std::vector<std::string> requests();
    [[nodiscard]] int connections();

private:
    struct client {
        int fd = -1;
        std::string received;
    };
    struct held_answer {
        int fd = -1;
        std::string frame;
    };

    void listen_at_path(std::optional<uid_t> listening_uid);
    void start_serving();
    void stop_serving();
    void close_clients();
    void serve();
    // False once the client is to be closed.
    bool handle(client& from);
    void answer(client& to, const std::string& request);

    QTemporaryDir runtime_dir_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::vector<client> clients_; // the server thread's, or anyone's while it doesn't run
    std::mutex mutex_;
    behaviour how_;
    std::string x_ = "0.0";
    std::string y_ = "0.0";
    std::vector<output> outputs_{{-8192, -8192, 16384, 16384}};
    std::vector<std::string> requests_;
    std::vector<held_answer> held_answers_;
    int connections_ = 0;
    std::thread server_;
};

} // namespace test_support
