#include <QTest>

#include "session/reader_for_session.hpp"

using session::backend;
using session::session_facts;
using x11::server_kind;

// QTest::addColumn and QFETCH carry values by meta-type, which these declarations provide; the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(session_facts)
Q_DECLARE_METATYPE(backend)

namespace {

// Facts of a session whose X server is Xwayland. Fields other than these three keep their
// defaults, so a row sets only what it is about.
session_facts xwayland(bool has_kwin, bool has_mutter) {
    session_facts facts;
    facts.server = server_kind::xwayland;
    facts.has_kwin = has_kwin;
    facts.has_mutter = has_mutter;
    return facts;
}

} // namespace

class test_reader_for_session : public QObject {
    Q_OBJECT

private slots:
    void each_session_gets_its_reader_data();
    void each_session_gets_its_reader();
    void an_x_server_is_asked_only_where_its_word_decides_data();
    void an_x_server_is_asked_only_where_its_word_decides();
    void the_desktop_is_named_as_the_user_knows_it_data();
    void the_desktop_is_named_as_the_user_knows_it();
    void an_unsupported_desktop_fails_every_reading_naming_it();
    void the_desktop_tells_how_its_compositor_works_data();
    void the_desktop_tells_how_its_compositor_works();
};

void test_reader_for_session::each_session_gets_its_reader_data() {
    QTest::addColumn<session_facts>("facts");
    QTest::addColumn<backend>("expected");

    session_facts facts;
    QTest::newRow("plain X server") << facts << backend::x11;
    // The server field stays as it was while these hints point to Wayland and KWin, so the row
    // passes only if the server outranks them. Each row copies the facts as it is added: later
    // changes leave earlier rows alone.
    facts.wayland_display = "wayland-0";
    facts.session_type = "wayland";
    facts.has_kwin = true;
    QTest::newRow("nested X server in a Wayland session: the server's word wins")
        << facts << backend::x11;

    QTest::newRow("KWin") << xwayland(true, false) << backend::kwin;
    QTest::newRow("mutter") << xwayland(false, true) << backend::mutter;
    // KWin and mutter never run together; a bus that shows both is taken as KWin's.
    QTest::newRow("both names on the bus") << xwayland(true, true) << backend::kwin;
    facts = xwayland(false, false);
    facts.hyprland_signature = "abc_123";
    QTest::newRow("Hyprland") << facts << backend::hyprland;
    facts = xwayland(false, false);
    facts.current_desktop = "sway";
    facts.has_overlay = true;
    QTest::newRow("sway without cursor capture (1.10 and older): the overlay")
        << facts << backend::overlay;
    // has_overlay is still true from the row before, so both means are on offer and the row
    // settles their order.
    facts.has_cursor_capture = true;
    QTest::newRow("sway with cursor capture, which comes before the overlay")
        << facts << backend::cursor_capture;
    // Cursor capture, the overlay and the desktop name "sway" carry over; the signature has to
    // beat all three.
    facts.hyprland_signature = "abc_123";
    QTest::newRow("Hyprland keeps its socket where it offers cursor capture too")
        << facts << backend::hyprland;
    facts = xwayland(false, false);
    facts.wayfire_socket = "/run/user/1000/wayfire-wayland-1-.socket";
    QTest::newRow("Wayfire 0.9, or without ipc-rules, and no overlay")
        << facts << backend::unsupported;
    facts.has_overlay = true;
    QTest::newRow("Wayfire 0.9, or without ipc-rules: the overlay") << facts << backend::overlay;
    facts.has_wayfire_cursor = true;
    QTest::newRow("Wayfire that tells the cursor's position, before the overlay")
        << facts << backend::wayfire;
    facts.has_cursor_capture = true;
    QTest::newRow("Wayfire keeps its socket where it offers cursor capture too (0.11)")
        << facts << backend::wayfire;
    // The overlay and cursor capture are still on from the rows above, so with has_wayfire_cursor
    // off the refusal alone must keep the choice from falling through to them.
    facts.has_wayfire_cursor = false;
    facts.is_wayfire_refused = true;
    QTest::newRow("a Wayfire socket that isn't the user's own: its reader, which fails with why, "
                  "never the sessions")
        << facts << backend::wayfire;
    // The socket, the cursor, the overlay and cursor capture are all on here, and has_kwin still
    // has to win.
    facts.has_wayfire_cursor = true;
    facts.is_wayfire_refused = false;
    facts.has_kwin = true;
    QTest::newRow("KWin started from Wayfire, which left it WAYFIRE_SOCKET")
        << facts << backend::kwin;
    facts = session_facts{};
    facts.server = server_kind::unknown;
    facts.wayland_display = "wayland-1";
    facts.has_cursor_capture = true;
    QTest::newRow("niri without an X server") << facts << backend::cursor_capture;
    facts.server = server_kind::plain;
    QTest::newRow("nested X server in a compositor with cursor capture: the server's word wins")
        << facts << backend::x11;
    QTest::newRow("an unknown compositor") << xwayland(false, false) << backend::unsupported;

    // An unknown server leaves the choice to the hints: with none it is x11, while a Wayland
    // display or session type leads on to the compositor, here mutter.
    facts = session_facts{};
    facts.server = server_kind::unknown;
    QTest::newRow("silent server, no hints") << facts << backend::x11;
    facts.wayland_display = "wayland-1";
    facts.has_mutter = true;
    QTest::newRow("silent server, WAYLAND_DISPLAY set") << facts << backend::mutter;
    // Cleared so that the session type is the only sign of Wayland left; has_mutter stays on for
    // the expected backend.
    facts.wayland_display.clear();
    facts.session_type = "wayland";
    QTest::newRow("silent server, Wayland session type") << facts << backend::mutter;
}

void test_reader_for_session::an_x_server_is_asked_only_where_its_word_decides_data() {
    QTest::addColumn<session_facts>("facts");
    QTest::addColumn<bool>("is_asked");
    const std::vector<std::string> sway_interfaces{"wl_compositor", "zwlr_layer_shell_v1"};
    session_facts facts;
    facts.x_display = ":0";
    facts.display = session::display_owner::unknown;
    QTest::newRow("an X11 session: no compositor answered") << facts << true;
    facts.wayland_display = "wayland-0";
    facts.session_type = "wayland";
    QTest::newRow("a Wayland session whose compositor doesn't answer: only X can say")
        << facts << true;
    facts.x_display.clear();
    facts.display = session::display_owner::none;
    QTest::newRow("no compositor and no DISPLAY: the connection's failure says why")
        << facts << true;
    facts.compositor_interfaces = sway_interfaces;
    QTest::newRow("a compositor, and no DISPLAY") << facts << false;
    facts.x_display = ":0";
    facts.display = session::display_owner::compositor;
    QTest::newRow("the compositor's own Xwayland, which it may start for the question")
        << facts << false;
    facts.display = session::display_owner::unknown;
    QTest::newRow("a display the session can't tell: the compositor reads the pointer")
        << facts << false;
    facts.display = session::display_owner::other;
    QTest::newRow("an X server nested in the session (Xephyr, Xvfb): its own word")
        << facts << true;
    facts.missing_part = "プログラムの部品（wayland-reader.so）を読み込めません";
    facts.compositor_interfaces.reset();
    QTest::newRow("a part of the program missing: the reader fails with why") << facts << false;
}

void test_reader_for_session::an_x_server_is_asked_only_where_its_word_decides() {
    QFETCH(session_facts, facts);
    QFETCH(bool, is_asked);
    QCOMPARE(session::needs_x_server(facts), is_asked);
}

void test_reader_for_session::the_desktop_tells_how_its_compositor_works_data() {
    QTest::addColumn<QString>("current_desktop");
    QTest::addColumn<QString>("sway_socket");
    QTest::addColumn<bool>("is_in_256ths");
    QTest::addColumn<bool>("refocuses_at_once");
    const QString none;
    QTest::newRow("sway: 120ths, and a motion to refocus")
        << none << QStringLiteral("/run/user/1000/sway-ipc.sock") << false << false;
    QTest::newRow("labwc: wl_fixed scales, refocused as surfaces map")
        << QStringLiteral("labwc:wlroots") << none << true << true;
    QTest::newRow("Wayfire refocuses as surfaces map")
        << QStringLiteral("wayfire") << none << false << true;
    QTest::newRow("river: wl_fixed scales") << QStringLiteral("river") << none << true << false;
    QTest::newRow("an unknown compositor: a motion, to be sure")
        << QStringLiteral("someday") << none << false << false;
}

void test_reader_for_session::the_desktop_tells_how_its_compositor_works() {
    QFETCH(QString, current_desktop);
    QFETCH(QString, sway_socket);
    QFETCH(bool, is_in_256ths);
    QFETCH(bool, refocuses_at_once);
    session_facts facts = xwayland(false, false);
    facts.current_desktop = current_desktop.toStdString();
    facts.sway_socket = sway_socket.toStdString();
    const wayland::compositor_hints hints = session::compositor_hints_of(facts);
    // The table holds a plain bool, so the scale grid needs no meta-type of its own.
    QCOMPARE(hints.scales == wayland::scale_grid::in_256ths, is_in_256ths);
    QCOMPARE(hints.refocuses_at_once, refocuses_at_once);
}

void test_reader_for_session::each_session_gets_its_reader() {
    QFETCH(session_facts, facts);
    QFETCH(backend, expected);
    QCOMPARE(session::choose_backend(facts), expected);
}

void test_reader_for_session::the_desktop_is_named_as_the_user_knows_it_data() {
    QTest::addColumn<QString>("current_desktop");
    QTest::addColumn<QString>("sway_socket");
    QTest::addColumn<QString>("name");
    const auto s = [](const char* text) {
        return QString::fromUtf8(text);
    };
    QTest::newRow("one name") << s("labwc") << s("") << s("labwc");
    QTest::newRow("a list: the most specific first") << s("ubuntu:GNOME") << s("") << s("ubuntu");
    QTest::newRow("sway, known by its socket")
        << s("") << s("/run/user/1000/sway-ipc.sock") << s("sway");
    QTest::newRow("unknown") << s("") << s("") << s("");
}

void test_reader_for_session::the_desktop_is_named_as_the_user_knows_it() {
    QFETCH(QString, current_desktop);
    QFETCH(QString, sway_socket);
    QFETCH(QString, name);
    session_facts facts = xwayland(false, false);
    facts.current_desktop = current_desktop.toStdString();
    facts.sway_socket = sway_socket.toStdString();
    QCOMPARE(QString::fromStdString(session::desktop_name(facts)), name);
}

void test_reader_for_session::an_unsupported_desktop_fails_every_reading_naming_it() {
    session_facts facts = xwayland(false, false);
    facts.current_desktop = "sway";
    // Built outside the try block: making the reader must not throw, only reading from it.
    const auto mausu = session::reader_for_session(facts, nullptr);

    // Two rounds, since the reader has to fail on each reading and not just on the first.
    for (int k = 0; k < 2; ++k) {
        try {
            mausu->read_position();
            QFAIL("an unsupported desktop gave a reading");
        } catch (const std::runtime_error& e) {
            // The whole text is compared, so rewording the message in the program means rewording
            // it here too.
            QCOMPARE(
                QString::fromUtf8(e.what()),
                QString::fromUtf8("Wayland デスクトップ「sway」は、プログラムがマウスポインターの"
                                  "位置を読み取ることを許可していません"));
        }
    }
}

// Runs on a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(test_reader_for_session)
#include "test_reader_for_session.moc"
