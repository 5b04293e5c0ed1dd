// Whose X server $DISPLAY names, told without connecting to it: the choice from the signals,
// and the signals as the system shows them.
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/display_owner.hpp"

using session::display_evidence;
using session::display_owner;

namespace {

// What stands at the lock file's path.
enum class lock_kind {
    file,    // a file, as an X server or a compositor writes it
    fifo,    // a FIFO, which blocks a reader that opens it until a writer comes
    symlink, // a link to a file elsewhere
};

} // namespace

Q_DECLARE_METATYPE(display_evidence)
Q_DECLARE_METATYPE(display_owner)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(lock_kind)

namespace {

constexpr pid_t compositor = 4100;
constexpr pid_t nested_server = 4200;

display_evidence evidence(std::optional<pid_t> lock_holder, std::optional<bool> listens,
                          std::optional<pid_t> of = compositor, const char* display = ":1") {
    return {display, of, lock_holder, listens};
}

// A display number of the test's own, claimed by its lock file, as an X server claims one:
// none of another's, nor of another run of this test's.
int claim_display() {
    for (int k = 0; k < 100; ++k) {
        const int number = 900 + (getpid() + k) % 100;
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            continue;
        }
        close(fd);
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            return number;
        }
        unlink(lock.c_str());
    }
    return -1;
}

// A socket of this process that listens at the display's address, the path one or the
// abstract one, as a compositor holds it for its Xwayland.
class display_socket {
public:
    display_socket(int number, bool is_abstract) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        path.copy(address.sun_path + (is_abstract ? 1 : 0), path.size());
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                 (is_abstract ? 1 : 0));
        if (!is_abstract) {
            path_ = path;
        }
        is_listening_ = fd_ >= 0 &&
                        bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                        listen(fd_, 1) == 0;
    }
    ~display_socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    display_socket(const display_socket&) = delete;
    display_socket& operator=(const display_socket&) = delete;

    [[nodiscard]] bool is_listening() const { return is_listening_; }

private:
    int fd_ = -1;
    std::string path_;
    bool is_listening_ = false;
};

// A pid no process has: a child's, once it has ended and been reaped.
pid_t ended_process() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

} // namespace

class test_display_owner : public QObject {
    Q_OBJECT

private slots:
    void the_signals_decide_the_owner_data();
    void the_signals_decide_the_owner();
    void a_local_display_is_known_by_its_number_data();
    void a_local_display_is_known_by_its_number();
    void the_lock_file_names_its_live_holder_data();
    void the_lock_file_names_its_live_holder();
    void a_listening_socket_is_found_with_its_holder_data();
    void a_listening_socket_is_found_with_its_holder();
    void cleanup();

private:
    int display_ = -1;
};

void test_display_owner::cleanup() {
    if (display_ >= 0) {
        QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(display_));
        display_ = -1;
    }
}

void test_display_owner::the_signals_decide_the_owner_data() {
    QTest::addColumn<display_evidence>("seen");
    QTest::addColumn<display_owner>("expected");
    QTest::newRow("no DISPLAY") << display_evidence{} << display_owner::none;
    QTest::newRow("sway, mutter, KWin: the compositor wrote the lock")
        << evidence(compositor, std::nullopt) << display_owner::compositor;
    QTest::newRow("Xephyr or Xvfb nested in the session: its own lock, no socket of the "
                  "compositor's")
        << evidence(nested_server, false) << display_owner::other;
    QTest::newRow("another's lock, and a socket the compositor's descriptors don't show")
        << evidence(nested_server, std::nullopt) << display_owner::other;
    QTest::newRow("no lock file to read, the compositor holds the display's socket")
        << evidence(std::nullopt, true) << display_owner::compositor;
    QTest::newRow("no lock file, a socket of another process's")
        << evidence(std::nullopt, false) << display_owner::other;
    QTest::newRow("no lock file, and the compositor's descriptors unreadable")
        << evidence(std::nullopt, std::nullopt) << display_owner::unknown;
    QTest::newRow("a compositor in a pid namespace this one can't see: nothing compares")
        << evidence(compositor, std::nullopt, std::nullopt) << display_owner::unknown;
    QTest::newRow("a remote display (ssh's forwarding): never the compositor's")
        << evidence(std::nullopt, std::nullopt, compositor, "localhost:10.0")
        << display_owner::other;
    QTest::newRow("a display named by its socket's path: nothing to read")
        << evidence(std::nullopt, std::nullopt, compositor, "/tmp/.X11-unix/X1")
        << display_owner::unknown;
    QTest::newRow("the screen's number after the display's")
        << evidence(compositor, false, compositor, ":1.0") << display_owner::compositor;
}

void test_display_owner::the_signals_decide_the_owner() {
    QFETCH(display_evidence, seen);
    QFETCH(display_owner, expected);
    QCOMPARE(session::judge_display(seen), expected);
}

void test_display_owner::a_local_display_is_known_by_its_number_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow(":0") << QStringLiteral(":0") << std::optional<int>(0);
    QTest::newRow(":12.1, a screen after it") << QStringLiteral(":12.1") << std::optional<int>(12);
    QTest::newRow("unix:3") << QStringLiteral("unix:3") << std::optional<int>(3);
    QTest::newRow("a remote host") << QStringLiteral("host:0") << std::optional<int>();
    QTest::newRow("no number") << QStringLiteral(":") << std::optional<int>();
    QTest::newRow("a screen without its number") << QStringLiteral(":0.") << std::optional<int>();
    QTest::newRow("text after the number") << QStringLiteral(":0x") << std::optional<int>();
    QTest::newRow("a negative number") << QStringLiteral(":-1") << std::optional<int>();
}

void test_display_owner::a_local_display_is_known_by_its_number() {
    QFETCH(QString, display);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(session::local_display_number(display.toStdString()), expected);
}

void test_display_owner::the_lock_file_names_its_live_holder_data() {
    QTest::addColumn<lock_kind>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("is_own");
    const QByteArray own = QByteArray::number(getpid());
    const lock_kind file = lock_kind::file;
    QTest::newRow("an X server's, and mutter's and KWin's: ten characters and a newline")
        << file << own.rightJustified(10) + '\n'
        << true;
    QTest::newRow("wlroots' of sway 1.7: ten characters and a NUL")
        << file << own.rightJustified(10) + '\0' << true;
    QTest::newRow("Hyprland's: the number alone") << file << own << true;
    QTest::newRow("a process that has ended")
        << file << QByteArray::number(ended_process()).rightJustified(10) + '\n'
        << false;
    QTest::newRow("not a number") << file << QByteArrayLiteral("      abcd\n") << false;
    QTest::newRow("a number and more") << file << own + QByteArrayLiteral("x\n") << false;
    QTest::newRow("empty") << file << QByteArray() << false;
    QTest::newRow("the number padded far beyond a lock's size")
        << file << own.rightJustified(10) + QByteArray(1 << 20, ' ') + '\n'
        << false;
    QTest::newRow("bytes that are no text") << file
                                            << QByteArray("\x7f"
                                                          "ELF\x02\x01\x01\0\xff\xfe\x80",
                                                          12)
                                            << false;
    QTest::newRow("a FIFO that another user put there, with no writer")
        << lock_kind::fifo << QByteArray() << false;
    QTest::newRow("a link to a file that names this process")
        << lock_kind::symlink << own.rightJustified(10) + '\n'
        << false;
}

void test_display_owner::the_lock_file_names_its_live_holder() {
    QFETCH(lock_kind, kind);
    QFETCH(QByteArray, text);
    QFETCH(bool, is_own);
    display_ = claim_display();
    QVERIFY(display_ >= 0);
    const std::string path = "/tmp/.X" + std::to_string(display_) + "-lock";
    QTemporaryFile target;
    QFile lock(QString::fromStdString(path));
    if (kind == lock_kind::fifo) {
        QVERIFY(unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0644) == 0);
    } else if (kind == lock_kind::symlink) {
        QVERIFY(target.open() && target.write(text) == text.size() && target.flush());
        QVERIFY(unlink(path.c_str()) == 0 &&
                symlink(target.fileName().toStdString().c_str(), path.c_str()) == 0);
    } else {
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                lock.write(text) == text.size());
        lock.close();
    }

    // Read beside the test, so that a read that waits on the file ends the test, not CTest.
    auto gathering = std::async(std::launch::async, [this] {
        return session::gather_display_evidence(":" + std::to_string(display_), getpid());
    });
    const bool is_read = gathering.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!is_read && kind == lock_kind::fifo) {
        // A writer that comes and goes lets the blocked open, and then its read, end.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            close(writer);
        }
    }
    const display_evidence found = gathering.get();
    QVERIFY2(is_read, "the lock file still being read after 5 s");

    QCOMPARE(found.lock_holder, is_own ? std::optional<pid_t>(getpid()) : std::nullopt);
    // A lock that names the compositor decides: its sockets aren't looked at.
    if (is_own) {
        QCOMPARE(found.compositor_listens, std::optional<bool>());
    }
}

void test_display_owner::a_listening_socket_is_found_with_its_holder_data() {
    QTest::addColumn<bool>("is_abstract");
    QTest::addColumn<bool>("is_held_here");
    QTest::newRow("the abstract socket, held by the compositor") << true << true;
    QTest::newRow("the path socket, held by the compositor") << false << true;
    QTest::newRow("the abstract socket, held by another process") << true << false;
}

void test_display_owner::a_listening_socket_is_found_with_its_holder() {
    QFETCH(bool, is_abstract);
    QFETCH(bool, is_held_here);
    // The lock file that claims the number stays empty: it names no process.
    display_ = claim_display();
    QVERIFY(display_ >= 0);
    const display_socket listener(display_, is_abstract);
    if (!listener.is_listening()) {
        QSKIP("no /tmp/.X11-unix here to listen in");
    }
    // This process's parent stands for a process that doesn't hold the socket.
    const pid_t holder = is_held_here ? getpid() : getppid();
    const std::string display = ":" + std::to_string(display_);

    const display_evidence found = session::gather_display_evidence(display, holder);

    QCOMPARE(found.lock_holder, std::optional<pid_t>());
    QCOMPARE(found.compositor_listens, std::optional<bool>(is_held_here));
    QCOMPARE(session::judge_display(found),
             is_held_here ? display_owner::compositor : display_owner::other);
}

QTEST_GUILESS_MAIN(test_display_owner)
#include "test_display_owner.moc"
