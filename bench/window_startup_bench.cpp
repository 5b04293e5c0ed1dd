// Start-up of the window in a sway session: from the process's start to sway's word that its
// window is there (a "new" window event on sway's IPC, sent when the window is mapped). Three
// launches, interleaved so that a slow spell of the machine hits all alike: the window's
// program as a desktop starts it (a Wayland window), a bare Qt Wayland program with the same
// widgets and captions, and the window's program through Xwayland (QT_QPA_PLATFORM=xcb).
// Runs inside the session: scripts/bench.sh --wayland-window starts it in run_in_sway.sh.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

using clock = std::chrono::steady_clock;

constexpr std::uint32_t subscribe_message = 2;
constexpr std::uint32_t window_event = 0x80000003;
constexpr int wait_ms = 20000;

struct ipc_message {
    std::uint32_t type = 0;
    QJsonObject body;
};

// sway's IPC (i3's): "i3-ipc", the payload's length and type in the host's byte order, the
// payload.
class sway_ipc {
public:
    sway_ipc() {
        const char* path = std::getenv("SWAYSOCK");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
            return;
        }
        std::strcpy(address.sun_path, path);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 &&
            connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~sway_ipc() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    sway_ipc(const sway_ipc&) = delete;
    sway_ipc& operator=(const sway_ipc&) = delete;

    bool subscribe_to_windows() {
        if (fd_ < 0 || !send(subscribe_message, R"(["window"])")) {
            return false;
        }
        const std::optional<ipc_message> reply = next(QDeadlineTimer(5000));
        return reply && reply->type == subscribe_message &&
               reply->body[QStringLiteral("success")].toBool();
    }

    // The arrival of the next window event of the given change ("new", "close") about the
    // process, or nothing when none came in time.
    std::optional<clock::time_point> wait_for_window(const QString& change, qint64 pid) {
        const QDeadlineTimer deadline(wait_ms);
        while (const std::optional<ipc_message> message = next(deadline)) {
            const QJsonObject container = message->body[QStringLiteral("container")].toObject();
            if (message->type == window_event &&
                message->body[QStringLiteral("change")].toString() == change &&
                container[QStringLiteral("pid")].toInteger() == pid) {
                return clock::now();
            }
        }
        return std::nullopt;
    }

private:
    bool send(std::uint32_t type, const std::string& payload) {
        std::string message = "i3-ipc";
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
        message.append(reinterpret_cast<const char*>(&type), sizeof type);
        message += payload;
        return write(fd_, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    }

    bool read_exactly(char* into, std::size_t size, const QDeadlineTimer& deadline) {
        while (size > 0) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(deadline.remainingTime())) != 1) {
                return false;
            }
            const ssize_t got = read(fd_, into, size);
            if (got <= 0) {
                return false;
            }
            into += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    std::optional<ipc_message> next(const QDeadlineTimer& deadline) {
        char header[6 + 2 * sizeof(std::uint32_t)];
        if (!read_exactly(header, sizeof header, deadline) ||
            std::memcmp(header, "i3-ipc", 6) != 0) {
            return std::nullopt;
        }
        std::uint32_t length = 0;
        ipc_message message;
        std::memcpy(&length, header + 6, sizeof length);
        std::memcpy(&message.type, header + 6 + sizeof length, sizeof message.type);
        QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
        if (!read_exactly(payload.data(), length, deadline)) {
            return std::nullopt;
        }
        message.body = QJsonDocument::fromJson(payload).object();
        return message;
    }

    int fd_ = -1;
};

struct launch {
    const char* name;
    QString program;
    QStringList arguments;
    QString platform; // QT_QPA_PLATFORM, or none: the program's own choice
    std::vector<double> ms;
};

// The process's start to its window's arrival, in ms; the window is closed again and gone
// before the next launch, so that each opens on an empty workspace at the same size.
std::optional<double> time_to_window(sway_ipc& ipc, const launch& what) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!what.platform.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), what.platform);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = clock::now();
    process.start(what.program, what.arguments);
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    const std::optional<clock::time_point> shown =
        ipc.wait_for_window(QStringLiteral("new"), process.processId());
    const qint64 pid = process.processId();
    process.kill();
    process.waitForFinished();
    if (!shown || !ipc.wait_for_window(QStringLiteral("close"), pid)) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(*shown - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    sway_ipc ipc;
    if (!ipc.subscribe_to_windows()) {
        std::fputs("sway's IPC doesn't answer at $SWAYSOCK\n", stderr);
        return EXIT_FAILURE;
    }
    const QString window_program = QStringLiteral(MOUSE_COORDS_BINARY);
    std::vector<launch> launches = {
        {"the window's program, Wayland", window_program, {}, QString(), {}},
        {"bare Qt, same widgets, Wayland",
         QStringLiteral(BARE_QT_WINDOW_BINARY),
         {QStringLiteral("--same-widgets")},
         QStringLiteral("wayland"),
         {}},
        {"the window's program, Xwayland", window_program, {}, QStringLiteral("xcb"), {}},
    };
    // One round first, uncounted: sway starts its Xwayland for the first X client, and the
    // first launches fill the file system's caches.
    for (int round = -1; round < rounds; ++round) {
        for (launch& what : launches) {
            const std::optional<double> ms = time_to_window(ipc, what);
            if (!ms) {
                std::fprintf(stderr, "%s: no window came\n", what.name);
                return EXIT_FAILURE;
            }
            if (round >= 0) {
                what.ms.push_back(*ms);
            }
        }
    }
    std::printf("start-up to the window shown by sway, median of %d interleaved launches\n",
                rounds);
    for (const launch& what : launches) {
        const auto [low, high] = std::minmax_element(what.ms.begin(), what.ms.end());
        std::printf("%-34s %8.1f ms   (%.1f to %.1f)\n", what.name, median(what.ms), *low, *high);
    }
    std::printf("Wayland window / bare Qt Wayland: %.2f; Wayland / Xwayland: %.2f\n",
                median(launches[0].ms) / median(launches[1].ms),
                median(launches[0].ms) / median(launches[2].ms));
    return EXIT_SUCCESS;
}
