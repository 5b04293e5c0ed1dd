// Typing through a real Japanese input method: Mozc under fcitx5 or IBus, in the session that
// run_with_input_method.sh sets up, with the window an X11 one or a Wayland one as the session
// gives. The keys take the same path as a user's: through the X server (xdotool's XTest) or
// through sway (a virtual keyboard like a physical one), then Qt's input-method plugin, the
// daemon, Mozc.

#include <atomic>
#include <memory>
#include <optional>

#include <linux/input-event-codes.h>

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVersionNumber>

#include "mutter/mutter_remote_pointer.hpp"
#include "sampling/sampling_run.hpp"
#include "support/bus_call.hpp"
#include "support/counting_ops.hpp"
#include "support/private_display.hpp"
#include "support/run_tool.hpp"
#include "support/scripted_reader.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "window/main_window.hpp"
#include "wlr_virtual_keyboard.hpp"
#include "wlr_virtual_pointer.hpp"

namespace {

using test_support::utf8;

const QString finished = utf8("プログラムは正常に終了しました");

bool is_ibus() {
    return qgetenv("QT_IM_MODULE") == "ibus";
}

// The session the runner made, by the window's platform and the desktop it names.
enum class desktop { x11, sway, gnome };

desktop session_desktop() {
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
        return desktop::x11;
    }
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QStringLiteral("GNOME"))
               ? desktop::gnome
               : desktop::sway;
}

// What the input method sent each widget: its composition as it stands, and every commit;
// the keys it passed on to the window; and, for a failure to tell, the latest of what the
// entries went through (compositions, commits, focus, clicks).
class composition_log final : public QObject {
public:
    QHash<QObject*, QString> preedit;
    QList<QPair<QObject*, QString>> commits;
    QList<int> keys_passed_on;
    QHash<QObject*, int> button_releases;
    QStringList recent;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* entry = qobject_cast<QLineEdit*>(watched);
        switch (event->type()) {
        case QEvent::KeyPress:
            keys_passed_on.append(static_cast<QKeyEvent*>(event)->key());
            break;
        case QEvent::InputMethod: {
            const auto* im = static_cast<QInputMethodEvent*>(event);
            preedit[watched] = im->preeditString();
            if (!im->commitString().isEmpty()) {
                commits.append({watched, im->commitString()});
            }
            note(watched, QStringLiteral("composition \"%1\", commit \"%2\"")
                              .arg(im->preeditString(), im->commitString()));
            break;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (entry != nullptr) {
                note(watched, QStringLiteral("focus %1, reason %2")
                                  .arg(event->type() == QEvent::FocusIn ? QStringLiteral("in")
                                                                        : QStringLiteral("out"))
                                  .arg(static_cast<QFocusEvent*>(event)->reason()));
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            if (event->type() == QEvent::MouseButtonRelease) {
                ++button_releases[watched];
            }
            if (entry != nullptr) {
                note(watched, event->type() == QEvent::MouseButtonPress
                                  ? QStringLiteral("button pressed")
                                  : QStringLiteral("button released"));
            }
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            if (qobject_cast<QWidget*>(watched) != nullptr &&
                static_cast<QWidget*>(watched)->isWindow()) {
                note(watched, event->type() == QEvent::WindowActivate
                                  ? QStringLiteral("window activated")
                                  : QStringLiteral("window deactivated"));
            }
            break;
        default:
            break;
        }
        return false;
    }

    [[nodiscard]] QString latest() const { return recent.join(QStringLiteral("; ")); }

private:
    void note(QObject* watched, const QString& what) {
        // By the name assistive technology has for it: the caption of an entry.
        const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(watched);
        recent.append((accessible != nullptr ? accessible->text(QAccessible::Name) : QString()) +
                      QStringLiteral(": ") + what);
        while (recent.size() > 12) {
            recent.removeFirst();
        }
    }
};

// Runs a tool of the session and waits for it with the event loop running: the window must
// keep answering the input method meanwhile.
bool run_tool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    test_support::tool_options options;
    options.keeps_events = true;
    const test_support::tool_result result = test_support::run_tool(program, arguments, options);
    if (output != nullptr) {
        *output = result.output.trimmed();
    }
    return result.has_succeeded();
}

bool xdotool(const QStringList& arguments) {
    return run_tool(QStringLiteral("xdotool"), arguments);
}

// The keys the test presses in sway, by the names xdotool gives them, as a US keyboard has
// them.
std::uint32_t evdev_code(const QString& keysym) {
    static const QHash<QString, std::uint32_t> codes = {
        {QStringLiteral("0"), KEY_0},
        {QStringLiteral("1"), KEY_1},
        {QStringLiteral("3"), KEY_3},
        {QStringLiteral("5"), KEY_5},
        {QStringLiteral("Escape"), KEY_ESC},
        {QStringLiteral("Return"), KEY_ENTER},
        {QStringLiteral("KP_Enter"), KEY_KPENTER},
        {QStringLiteral("Hiragana_Katakana"), KEY_KATAKANAHIRAGANA},
        {QStringLiteral("Shift_L"), KEY_LEFTSHIFT},
    };
    return codes.value(keysym, KEY_RESERVED);
}

QJsonDocument ask_sway(const QString& what) {
    QByteArray answer;
    if (!run_tool(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), what},
                  &answer)) {
        return {};
    }
    return QJsonDocument::fromJson(answer);
}

QRect rect_of(const QJsonValue& box) {
    return {box[QStringLiteral("x")].toInt(), box[QStringLiteral("y")].toInt(),
            box[QStringLiteral("width")].toInt(), box[QStringLiteral("height")].toInt()};
}

// Where sway shows this program's window: a Wayland client never learns it from the protocol.
std::optional<QPoint> sway_window_corner(const QJsonObject& node) {
    if (node[QStringLiteral("pid")].toInteger() == QCoreApplication::applicationPid()) {
        return rect_of(node[QStringLiteral("rect")]).topLeft() +
               rect_of(node[QStringLiteral("window_rect")]).topLeft();
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node[QLatin1String(children)].toArray()) {
            if (auto corner = sway_window_corner(child.toObject())) {
                return corner;
            }
        }
    }
    return std::nullopt;
}

// GNOME Shell starts in its overview, where a click falls on the overview, not into the window.
QDBusMessage gnome_overview(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), method);
    call.setArguments(
        QVariantList{QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")} +
        arguments);
    return test_support::session_bus_call(call);
}

// Whether GNOME Shell shows its overview, or nothing when it doesn't answer.
std::optional<bool> is_gnome_overview_active() {
    const QDBusMessage active = gnome_overview(QStringLiteral("Get"));
    if (active.type() != QDBusMessage::ReplyMessage || active.arguments().isEmpty()) {
        return std::nullopt;
    }
    return qvariant_cast<QDBusVariant>(active.arguments().constFirst()).variant().toBool();
}

bool leave_gnome_overview() {
    return test_support::wait_for("GNOME Shell's leaving its overview", [&] {
        if (is_gnome_overview_active() == false) {
            return true;
        }
        gnome_overview(QStringLiteral("Set"), {QVariant::fromValue(QDBusVariant(false))});
        return false;
    });
}

QRect sway_layout() {
    QRect layout;
    for (const QJsonValue output : ask_sway(QStringLiteral("get_outputs")).array()) {
        if (output[QStringLiteral("active")].toBool()) {
            layout |= rect_of(output[QStringLiteral("rect")]);
        }
    }
    return layout;
}

} // namespace

class test_input_method : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void commit_key_commits_without_starting_data();
    void commit_key_commits_without_starting();
    void click_on_start_takes_the_composition_once();
    void click_on_the_other_entry_takes_the_composition_once();

private:
    void switch_mozc_on();
    bool type_keys(const QString& keys);
    bool press_key(const QString& keysym);
    bool switch_to_hiragana();
    void type_into(QLineEdit* entry, const QString& keys, const QString& composition);
    void click(QWidget* widget);
    void verify_run_output(int count);

    std::atomic<bool> is_running_{false};
    std::unique_ptr<main_window> root_;
    std::unique_ptr<test_support::counting_ops> ops_;
    std::unique_ptr<test_support::scripted_reader> mausu_;
    std::unique_ptr<test_support::wlr_virtual_pointer> pointer_;
    std::unique_ptr<test_support::wlr_virtual_keyboard> keyboard_;
    std::unique_ptr<test_support::mutter::remote_pointer> remote_;
    std::unique_ptr<sampling::sampling_run> run_;
    composition_log log_;
};

void test_input_method::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QT_IM_MODULE"),
             "run through tests/ime/run_with_input_method.sh");
    root_ = std::make_unique<main_window>();
    ops_ = std::make_unique<test_support::counting_ops>(*root_);
    // The readers are tested elsewhere: what matters here is how many readings a run takes.
    mausu_ = std::make_unique<test_support::scripted_reader>();
    run_ = std::make_unique<sampling::sampling_run>(*ops_, *mausu_, is_running_);
    ops_->watch(*run_);
    root_->connect_actions(*run_);
    qApp->installEventFilter(&log_);
    switch (session_desktop()) {
    case desktop::x11:
        root_->show();
        QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
        // The X server's own focus, which decides where xdotool's keys go; without a window
        // manager, nothing else sets it.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                         QString::number(root_->winId())}));
        break;
    case desktop::sway:
        // sway focuses a new window by itself; the pointer and keyboard are the test's own.
        root_->show();
        QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
        pointer_ = std::make_unique<test_support::wlr_virtual_pointer>();
        QVERIFY(pointer_->is_ready());
        keyboard_ = std::make_unique<test_support::wlr_virtual_keyboard>();
        QVERIFY(keyboard_->is_ready());
        break;
    case desktop::gnome:
        // mutter tells a Wayland client nothing of where its window is: full screen, the
        // window's corner is the monitor's. Pointer and keyboard are a remote desktop's.
        root_->showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
        remote_ = std::make_unique<test_support::mutter::remote_pointer>();
        QVERIFY2(remote_->start(), qPrintable(remote_->error()));
        // mutter gives a new window the focus only where the window's program asks for it
        // with a token of the launcher's; a user clicks into it.
        QVERIFY(leave_gnome_overview());
        click(root_->entry_count);
        QTRY_VERIFY(root_->isActiveWindow());
        // The remote desktop's keyboard joins the seat at its first key, which is lost, and
        // the window hears of it later still: Shift, which types nothing, is pressed until
        // the window has a key of the new keyboard.
        QVERIFY(test_support::wait_for([this] {
            return press_key(QStringLiteral("Shift_L")) &&
                   log_.keys_passed_on.contains(Qt::Key_Shift);
        }));
        break;
    }
    QVERIFY(QTest::qWaitForWindowActive(root_.get()));
    root_->entry_count->setFocus();
    QTRY_COMPARE(qApp->focusWidget(), root_->entry_count);
    // One window for the whole run: Mozc's mode belongs to the window's input context, and
    // is switched on once.
    switch_mozc_on();
}

void test_input_method::init() {
    root_->entry_count->clear();
    root_->entry_time->clear();
    root_->text_output->clear();
    ops_->clears = 0;
    log_.commits.clear();
    mausu_->script.assign(10, sampling::position{640, 360});
}

void test_input_method::cleanup() {
    QVERIFY(test_support::wait_for([this] { return !run_->is_worker_alive(); }));
}

void test_input_method::cleanupTestCase() {
    qApp->removeEventFilter(&log_);
    pointer_.reset();
    keyboard_.reset();
    if (remote_) {
        remote_->stop();
        remote_.reset();
    }
    run_.reset();
    root_.reset();
}

// A switch given while the daemon is still attaching the window's context, or IBus its engine,
// is lost: it is given until a typed digit shows as a full-width composition, and that
// composition is then cancelled.
void test_input_method::switch_mozc_on() {
    QLineEdit* entry = root_->entry_count;
    if (is_ibus()) {
        // Only now, with the window's context focused, does the engine reach it. The tool's
        // exit status is no guide (1 even when it switched), its report of the engine is.
        QVERIFY2(test_support::wait_for([] {
                     QByteArray engine;
                     run_tool(QStringLiteral("ibus"),
                              {QStringLiteral("engine"), QStringLiteral("mozc-jp")});
                     return run_tool(QStringLiteral("ibus"), {QStringLiteral("engine")},
                                     &engine) &&
                            engine == "mozc-jp";
                 }),
                 "IBus did not switch to Mozc");
    }
    // Tried for a while, not a number of times: fcitx5 loads Mozc only when it is first
    // activated, and until Mozc's server is up a digit goes in as it is, however fast.
    bool is_on = false;
    const QDeadlineTimer deadline(20000);
    while (!is_on && !deadline.hasExpired()) {
        QVERIFY(switch_to_hiragana());
        QVERIFY(type_keys(QStringLiteral("1")));
        // Either Mozc composes the digit, or it goes in as it is: Mozc was still off.
        QVERIFY(test_support::wait_for(
            [&] { return log_.preedit.value(entry) == utf8("１") || !entry->text().isEmpty(); }));
        is_on = entry->text().isEmpty();
        if (!is_on) {
            entry->clear();
            QTest::qWait(200);
        }
    }
    QVERIFY2(is_on, "Mozc did not switch to Hiragana");
    QVERIFY(press_key(QStringLiteral("Escape")));
    QVERIFY(test_support::wait_for([&] { return log_.preedit.value(entry).isEmpty(); }));
    QVERIFY(entry->text().isEmpty());
}

// Keys as a keyboard presses them, each a press and a release, 50 ms apart as a quick typist's:
// the X server's XTest, in sway the test's keyboard, which the seat's clients take as its
// keyboard, and in GNOME the remote desktop's.
bool test_input_method::type_keys(const QString& keys) {
    if (session_desktop() == desktop::x11) {
        return xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), keys});
    }
    for (const QChar key : keys) {
        if (!press_key(key)) {
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

bool test_input_method::press_key(const QString& keysym) {
    const std::uint32_t code = evdev_code(keysym);
    switch (session_desktop()) {
    case desktop::x11:
        return xdotool({QStringLiteral("key"), keysym});
    case desktop::sway:
        return code != KEY_RESERVED && keyboard_->hold_key(code, true) &&
               keyboard_->hold_key(code, false);
    case desktop::gnome:
        return code != KEY_RESERVED && remote_->hold_key(code, true) &&
               remote_->hold_key(code, false);
    }
    return false;
}

bool test_input_method::switch_to_hiragana() {
    if (is_ibus()) {
        // Under IBus, Mozc takes the key itself, and Hiragana_Katakana only ever turns
        // Hiragana on: pressing it again changes nothing.
        return press_key(QStringLiteral("Hiragana_Katakana"));
    }
    // fcitx5's own key, Zenkaku_Hankaku, toggles: pressed again after a slow first press it
    // would switch Mozc off. Its command activates the focused context's input method (Mozc,
    // in Hiragana mode) however often it is given.
    return run_tool(QStringLiteral("fcitx5-remote"), {QStringLiteral("-o")});
}

// Types keys into the entry and waits until Mozc shows them as the composition.
void test_input_method::type_into(QLineEdit* entry, const QString& keys,
                                  const QString& composition) {
    QCOMPARE(qApp->focusWidget(), entry);
    QVERIFY(type_keys(keys));
    QVERIFY2(test_support::wait_for([&] { return log_.preedit.value(entry) == composition; }),
             qPrintable(QStringLiteral("composition %1, entry %2: is Mozc in Hiragana mode? (%3)")
                            .arg(log_.preedit.value(entry), entry->text(), log_.latest())));
}

void test_input_method::click(QWidget* widget) {
    const QPoint in_window = widget->mapTo(root_.get(), widget->rect().center());
    const int releases = log_.button_releases.value(widget);
    switch (session_desktop()) {
    case desktop::x11: {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        QVERIFY(
            xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                     QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
        break;
    }
    case desktop::sway: {
        const std::optional<QPoint> corner =
            sway_window_corner(ask_sway(QStringLiteral("get_tree")).object());
        QVERIFY2(corner, "sway does not show the window");
        QVERIFY(pointer_->move_to(*corner + in_window, sway_layout()));
        QVERIFY(pointer_->click());
        break;
    }
    case desktop::gnome:
        // On the first monitor, whose corner is the full-screen window's. The move takes
        // place after the call has returned: moved again until the widget has the pointer.
        if (!test_support::wait_for("pointer over the widget", [&] {
                return remote_->move(0, in_window.x(), in_window.y()) && widget->underMouse();
            })) {
            const std::optional<bool> overview = is_gnome_overview_active();
            QFAIL(qPrintable(
                QStringLiteral("no pointer over %1 at %2, %3 (%4; overview %5; window %6, %7)")
                    .arg(widget->accessibleName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->accessibleName())
                    .arg(in_window.x())
                    .arg(in_window.y())
                    .arg(remote_->error().isEmpty() ? QStringLiteral("moves taken")
                                                    : remote_->error())
                    .arg(overview
                             ? (*overview ? QStringLiteral("shown") : QStringLiteral("not shown"))
                             : QStringLiteral("unknown"))
                    .arg(root_->isActiveWindow() ? QStringLiteral("active")
                                                 : QStringLiteral("inactive"))
                    .arg(root_->isFullScreen() ? QStringLiteral("full screen")
                                               : QStringLiteral("not full screen"))));
        }
        QVERIFY2(remote_->click(), qPrintable(remote_->error()));
        break;
    }
    // The compositor may hand the button's release on after its call has returned, and a
    // release in an entry commits the entry's composition: the click ends when the widget has
    // had it, as a user's click ends before the next key.
    QVERIFY2(test_support::wait_for("the click's release in the widget",
                                    [&] { return log_.button_releases.value(widget) > releases; }),
             qPrintable(log_.latest()));
}

// The output of a whole run of `count` samples, and nothing else.
void test_input_method::verify_run_output(int count) {
    QVERIFY(test_support::wait_for([this] { return !run_->is_worker_alive(); }));
    QStringList lines = root_->text_output->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), count + 1);
    QCOMPARE(lines.takeLast(), finished);
    static const QRegularExpression sample(utf8("^(\\d+)回目: \\(\\d+, \\d+\\)$"));
    for (int k = 0; k < count; ++k) {
        const QRegularExpressionMatch match = sample.match(lines[k]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[k]));
        QCOMPARE(match.captured(1).toInt(), k + 1);
    }
}

void test_input_method::commit_key_commits_without_starting_data() {
    QTest::addColumn<QString>("commit_key");
    QTest::addColumn<int>("qt_key");
    QTest::newRow("Return") << QStringLiteral("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << QStringLiteral("KP_Enter") << int(Qt::Key_Enter);
}

void test_input_method::commit_key_commits_without_starting() {
    QFETCH(QString, commit_key);
    QFETCH(int, qt_key);
    root_->entry_time->setText(QStringLiteral("0"));
    root_->entry_count->setFocus();
    type_into(root_->entry_count, QStringLiteral("10"), utf8("１０"));
    QVERIFY(root_->entry_count->text().isEmpty());

    log_.keys_passed_on.clear();
    QVERIFY(press_key(commit_key));
    QTRY_COMPARE(root_->entry_count->text(), utf8("１０"));
    QCOMPARE(log_.preedit.value(root_->entry_count), QString());
    QVERIFY(!log_.keys_passed_on.contains(qt_key));
    QCOMPARE(ops_->clears.load(), 0);

    if (qt_key == Qt::Key_Enter) {
        // With nothing composed, Mozc passes the key on to the window, which leaves it unbound.
        QVERIFY(press_key(commit_key));
        QTRY_VERIFY(log_.keys_passed_on.contains(qt_key));
        // Whatever the key set off, queued behind it, has run.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ops_->clears.load(), 0);
    }

    // The key the input method consumed started nothing; the next Return does, once, and
    // the full-width count is a count.
    QVERIFY(press_key(QStringLiteral("Return")));
    QTRY_COMPARE(ops_->clears.load(), 1);
    verify_run_output(10);
    QCOMPARE(ops_->clears.load(), 1);
}

void test_input_method::click_on_start_takes_the_composition_once() {
    root_->entry_time->setText(QStringLiteral("0"));
    root_->entry_count->setFocus();
    type_into(root_->entry_count, QStringLiteral("3"), utf8("３"));

    click(root_->btn_start);
    QTRY_COMPARE(ops_->clears.load(), 1);
    QVERIFY(test_support::wait_for([this] { return !run_->is_worker_alive(); }));
    // A composition typed and committed afterwards comes after every commit the click caused.
    click(root_->entry_time);
    QTRY_COMPARE(qApp->focusWidget(), root_->entry_time);
    type_into(root_->entry_time, QStringLiteral("5"), utf8("５"));
    QVERIFY(press_key(QStringLiteral("Return")));
    QTRY_COMPARE(root_->entry_time->text(), utf8("0５"));

    QCOMPARE(root_->entry_count->text(), utf8("３"));
    for (const auto& [receiver, text] : std::as_const(log_.commits)) {
        QVERIFY2(receiver != root_->text_output, qPrintable(text));
    }
    verify_run_output(3);
    QCOMPARE(ops_->clears.load(), 1);
}

void test_input_method::click_on_the_other_entry_takes_the_composition_once() {
    root_->entry_count->setFocus();
    type_into(root_->entry_count, QStringLiteral("3"), utf8("３"));
    click(root_->entry_time);
    QTRY_COMPARE(qApp->focusWidget(), root_->entry_time);
    type_into(root_->entry_time, QStringLiteral("0"), utf8("０"));
    QVERIFY(press_key(QStringLiteral("Return")));
    QTRY_COMPARE(root_->entry_count->text(), utf8("３"));
    QTRY_VERIFY(!root_->entry_time->text().isEmpty());

    // Qt 6.4 commits the composition itself and then resets the IBus context, and IBus
    // 1.5.27 commits the composition of a reset context too (Mozc asks for that): the copy
    // arrives after the focus has moved. Nothing the window can tell apart from typing.
    // Debian 13's pair (Qt 6.8, IBus 1.5.32) commits it once.
    if (is_ibus() && QLibraryInfo::version() < QVersionNumber(6, 8)) {
        QEXPECT_FAIL("", "Qt 6.4 and IBus both commit a composition on a focus change", Abort);
    }
    QCOMPARE(root_->entry_time->text(), utf8("０"));
}

// The runner chooses the window's platform: on X11, the display is set before the application
// object connects to it.
int main(int argc, char* argv[]) {
    std::optional<test_support::private_display> display;
    if (qgetenv("QT_QPA_PLATFORM") != "wayland") {
        display.emplace();
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    test_input_method test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_input_method.moc"
