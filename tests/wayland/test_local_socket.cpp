// The local socket that the Hyprland and Wayfire readers share (src/wayland/local_socket.*): it
// connects only to a socket of the user's own, and a compositor that isn't there, is gone or
// doesn't answer fails the connection, by the deadline at the latest. The readers' own tests
// hold only what they add: their requests, answers and names.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/listen_as.hpp"
#include "support/utf8.hpp"
#include "wayland/local_socket.hpp"

using test_support::utf8;
using wayland::own_socket;
using wayland::socket_fd;

namespace {

constexpr const char* compositor = "Example";
constexpr const char* socket_name = "IPC ソケット";
constexpr uid_t another_user = 65534;

std::chrono::steady_clock::time_point soon() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
}

// A stream socket bound at path, listening (as another user, given one) with that backlog and
// accepting no one, until it is closed; its file stays.
class listener {
public:
    explicit listener(const QString& path, std::optional<uid_t> uid = std::nullopt)
        : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), name.size() + 1);
        if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("the test's socket can't be bound");
        }
        test_support::listen_as(fd_.get(), uid);
    }

    // Fills its backlog with connections it never accepts: a compositor that has hung.
    void fill_backlog() {
        for (int k = 0; k < 1000; ++k) {
            socket_fd waiting(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_un address{};
            socklen_t size = sizeof address;
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
            if (connect(waiting.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
                return;
            }
            waiting_.push_back(std::move(waiting));
        }
        throw std::runtime_error("the test's socket takes every connection");
    }

    // A connection made to it, once accepted: what the client sent, or nothing. A local
    // socket's connection is made by the time connect() returns: a test that waits for none
    // needn't wait.
    std::optional<char> accept_one(int timeout_ms = 5000) {
        pollfd ready{fd_.get(), POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) != 1) {
            return std::nullopt;
        }
        const socket_fd client(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char c = 0;
        return read(client.get(), &c, 1) == 1 ? std::optional<char>(c) : std::nullopt;
    }

    void close() { fd_.reset(); }

private:
    socket_fd fd_;
    std::vector<socket_fd> waiting_;
};

// The user's own runtime folder, as a session has it: only the user may write to it.
class runtime_folder {
public:
    runtime_folder() {
        QFile::setPermissions(folder_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    [[nodiscard]] QString path() const { return folder_.path(); }
    [[nodiscard]] QString file(const char* name) const { return folder_.filePath(utf8(name)); }

private:
    QTemporaryDir folder_;
};

QString description_of_connecting(const QString& path, const QString& runtime_dir,
                                  bool* is_refused = nullptr) {
    own_socket socket(path.toStdString(), runtime_dir.toStdString(), compositor, socket_name);
    try {
        (void)socket.connect(soon());
        return {};
    } catch (const wayland::socket_refused& e) {
        if (is_refused != nullptr) {
            *is_refused = true;
        }
        return QString::fromUtf8(e.what());
    } catch (const std::runtime_error& e) {
        return QString::fromUtf8(e.what());
    }
}

QString canonical(const QString& folder) {
    return QDir(folder).canonicalPath();
}

// Ways a socket can fail to be the user's own.
enum class foreign {
    outside_the_runtime_folder,
    in_a_folder_linked_out_of_it,
    linked_from_it,
    no_runtime_folder,
    a_runtime_folder_others_write_to,
    owned_by_another_user,
    listened_at_by_another_user,
};

// Ways a compositor can be missing.
enum class missing { no_socket, nothing_listening };

} // namespace

Q_DECLARE_METATYPE(foreign)
Q_DECLARE_METATYPE(missing)

class test_local_socket : public QObject {
    Q_OBJECT

private slots:
    void a_socket_of_the_users_own_is_connected_data();
    void a_socket_of_the_users_own_is_connected();
    void a_socket_not_the_users_own_is_refused_data();
    void a_socket_not_the_users_own_is_refused();
    void a_compositor_that_isnt_there_fails_the_connection_data();
    void a_compositor_that_isnt_there_fails_the_connection();
    void a_compositor_that_doesnt_answer_fails_by_the_deadline();
    void a_connection_nothing_answers_on_fails_by_the_deadline();
    void a_japanese_socket_name_stands_next_to_no_blank();
};

void test_local_socket::a_socket_of_the_users_own_is_connected_data() {
    QTest::addColumn<QString>("within"); // the socket's folder below the runtime folder
    QTest::addColumn<bool>("is_linked"); // the runtime folder named through a link to it
    QTest::newRow("in the runtime folder") << QString() << false;
    QTest::newRow("in a folder of its own there (Hyprland's hypr/SIGNATURE)")
        << QStringLiteral("hypr/0123abcd") << false;
    QTest::newRow("the runtime folder named through a link") << QString() << true;
}

void test_local_socket::a_socket_of_the_users_own_is_connected() {
    QFETCH(QString, within);
    QFETCH(bool, is_linked);
    const runtime_folder runtime;
    QVERIFY(within.isEmpty() || QDir(runtime.path()).mkpath(within));
    const QString path = runtime.path() + QLatin1Char('/') + within + QStringLiteral("/ipc.sock");
    listener compositor_socket(path);
    QTemporaryDir elsewhere;
    QString runtime_dir = runtime.path();
    if (is_linked) {
        runtime_dir = elsewhere.filePath(QStringLiteral("run"));
        QVERIFY(QFile::link(runtime.path(), runtime_dir));
    }
    own_socket socket(path.toStdString(), runtime_dir.toStdString(), compositor, socket_name);

    const socket_fd fd = socket.connect(soon());
    QVERIFY(fd.is_open());
    QCOMPARE(send(fd.get(), "?", 1, MSG_NOSIGNAL), 1);

    QCOMPARE(compositor_socket.accept_one(), std::optional<char>('?'));
}

void test_local_socket::a_socket_not_the_users_own_is_refused_data() {
    QTest::addColumn<foreign>("how");
    QTest::addColumn<QString>("why");
    QTest::newRow("outside the runtime folder")
        << foreign::outside_the_runtime_folder
        << utf8("はユーザーのランタイムフォルダー（%1）の外にあるので、使いません");
    QTest::newRow("in a folder of the runtime folder's that links out of it")
        << foreign::in_a_folder_linked_out_of_it
        << utf8("はユーザーのランタイムフォルダー（%1）の外にあるので、使いません");
    QTest::newRow("a link in the runtime folder to a socket outside it")
        << foreign::linked_from_it << utf8("はソケットではないので、使いません");
    QTest::newRow("no runtime folder in the environment")
        << foreign::no_runtime_folder
        << utf8("がユーザー自身のものか確かめられません（XDG_RUNTIME_DIR が設定されていません）");
    QTest::newRow("a runtime folder others may write to")
        << foreign::a_runtime_folder_others_write_to
        << utf8("がユーザー自身のものか確かめられません（XDG_RUNTIME_DIR の %1 がユーザー専用の"
                "フォルダーではありません）");
    QTest::newRow("a socket another user owns")
        << foreign::owned_by_another_user
        << utf8("は別のユーザー（uid 65534）のものなので、使いません");
    QTest::newRow("a socket another user's program listens at")
        << foreign::listened_at_by_another_user
        << utf8("は別のユーザー（uid 65534）のプログラムのものなので、使いません");
}

void test_local_socket::a_socket_not_the_users_own_is_refused() {
    QFETCH(foreign, how);
    QFETCH(QString, why);
    const bool needs_root =
        how == foreign::owned_by_another_user || how == foreign::listened_at_by_another_user;
    if (needs_root && getuid() != 0) {
        QSKIP("only root can give a socket to another user");
    }
    const runtime_folder runtime;
    const runtime_folder elsewhere;
    QString path = runtime.file("ipc.sock");
    QString runtime_dir = runtime.path();
    QString named_folder = runtime.path(); // the folder the description names
    std::optional<listener> compositor_socket;
    switch (how) {
    case foreign::outside_the_runtime_folder:
        compositor_socket.emplace(elsewhere.file("ipc.sock"));
        path = elsewhere.file("ipc.sock");
        break;
    case foreign::in_a_folder_linked_out_of_it:
        compositor_socket.emplace(elsewhere.file("ipc.sock"));
        QVERIFY(QFile::link(elsewhere.path(), runtime.file("compositor")));
        path = runtime.file("compositor/ipc.sock");
        break;
    case foreign::linked_from_it:
        compositor_socket.emplace(elsewhere.file("ipc.sock"));
        QVERIFY(QFile::link(elsewhere.file("ipc.sock"), path));
        break;
    case foreign::no_runtime_folder:
        compositor_socket.emplace(path);
        runtime_dir.clear();
        break;
    case foreign::a_runtime_folder_others_write_to:
        compositor_socket.emplace(path);
        QCOMPARE(chmod(QFile::encodeName(runtime_dir).constData(), 0777), 0);
        named_folder = runtime_dir;
        break;
    case foreign::owned_by_another_user:
        compositor_socket.emplace(path);
        QCOMPARE(lchown(QFile::encodeName(path).constData(), another_user, another_user), 0);
        break;
    case foreign::listened_at_by_another_user:
        compositor_socket.emplace(path, another_user);
        break;
    }
    bool is_refused = false;

    const QString description = description_of_connecting(path, runtime_dir, &is_refused);

    const QString socket = utf8("Example の IPC ソケット（%1）").arg(path);
    const QString expected =
        socket +
        (why.contains(QStringLiteral("%1"))
             ? why.arg(how == foreign::a_runtime_folder_others_write_to ? named_folder
                                                                        : canonical(named_folder))
             : why);
    QCOMPARE(description, expected);
    QVERIFY(is_refused);
    QCOMPARE(compositor_socket->accept_one(0), std::nullopt);
}

void test_local_socket::a_compositor_that_isnt_there_fails_the_connection_data() {
    QTest::addColumn<missing>("how");
    QTest::addColumn<QString>("why");
    QTest::newRow("no socket") << missing::no_socket << utf8("ソケットがありません");
    QTest::newRow("gone: its socket left, nothing listening")
        << missing::nothing_listening << utf8("接続を拒否されました。終了しているようです");
}

void test_local_socket::a_compositor_that_isnt_there_fails_the_connection() {
    QFETCH(missing, how);
    QFETCH(QString, why);
    const runtime_folder runtime;
    const QString path = runtime.file("ipc.sock");
    std::optional<listener> compositor_socket;
    if (how == missing::nothing_listening) {
        compositor_socket.emplace(path);
        compositor_socket->close();
    }
    bool is_refused = false;

    const QString description = description_of_connecting(path, runtime.path(), &is_refused);

    QCOMPARE(description,
             utf8("Example の IPC ソケット（%1）に接続できません（%2）").arg(path, why));
    QVERIFY(!is_refused);
}

void test_local_socket::a_compositor_that_doesnt_answer_fails_by_the_deadline() {
    // A compositor that has hung takes no connection: they wait in its backlog.
    const runtime_folder runtime;
    listener compositor_socket(runtime.file("ipc.sock"));
    compositor_socket.fill_backlog();

    QCOMPARE(description_of_connecting(runtime.file("ipc.sock"), runtime.path()),
             utf8("Example が応答しません"));
}

void test_local_socket::a_connection_nothing_answers_on_fails_by_the_deadline() {
    const runtime_folder runtime;
    listener compositor_socket(runtime.file("ipc.sock"));
    own_socket socket(runtime.file("ipc.sock").toStdString(), runtime.path().toStdString(),
                      compositor, socket_name);
    const socket_fd fd = socket.connect(soon());

    try {
        wayland::wait_ready(fd.get(), POLLIN, soon(), compositor);
        QFAIL("the wait ended without an answer");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), utf8("Example が応答しません"));
    }
}

void test_local_socket::a_japanese_socket_name_stands_next_to_no_blank() {
    const runtime_folder runtime;
    own_socket socket(runtime.file("ipc.sock").toStdString(), runtime.path().toStdString(),
                      "Hyprland", "制御ソケット");
    try {
        (void)socket.connect(soon());
        QFAIL("a socket that isn't there was connected");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 utf8("Hyprland の制御ソケット（%1）に接続できません（ソケットがありません）")
                     .arg(runtime.file("ipc.sock")));
    }
}

QTEST_GUILESS_MAIN(test_local_socket)
#include "test_local_socket.moc"
