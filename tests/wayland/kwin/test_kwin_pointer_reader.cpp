// The KWin reader against a stand-in for KWin's scripting interface on a private bus: the
// layouts of KWin 5 and 6 and their number types, each way the setup can fail, calls that
// aren't KWin's and positions that no output holds. The real KWin 5.27 is in
// test_kwin_session.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "private_session_bus.hpp"
#include "support/bus_call.hpp"
#include "support/wait_for.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"

using sampling::position;

namespace {

const QString kwin_service = QStringLiteral("org.kde.KWin");
// Two outputs side by side, the left one left of the layout's origin, as the script lists
// them.
const QString side_by_side = QStringLiteral("[[-1280,0,1280,720],[0,0,1280,720]]");

enum class layout { kwin5, kwin6 };
enum class behaviour { answers, refuses_load, refuses_run, stays_silent };

class fake_kwin;

// A loaded script's object, where KWin 5 (/<id>) or KWin 6 (/Scripting/Script<id>) puts it.
class fake_script final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Script")

public:
    fake_script(fake_kwin& kwin, QString file)
        : kwin_(kwin)
        , file_(std::move(file)) {}

public slots:
    Q_SCRIPTABLE void run();

private:
    fake_kwin& kwin_;
    QString file_;
};

// KWin's scripting interface on a connection of its own. Running a script here means calling
// back the target that the script names, with the numbers a test gives.
//
// Qt's bus thread reads a registered object's metadata under Qt's own locks, which
// ThreadSanitizer can't see: deleting one would look like a race. So there is one stand-in for
// the whole test, whose objects live as long as the process, and each test sets it up anew.
class fake_kwin final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")

public:
    fake_kwin()
        : bus_(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                             QStringLiteral("fake-kwin"))) {
        bus_.registerObject(QStringLiteral("/Scripting"), this,
                            QDBusConnection::ExportScriptableSlots);
    }

    // Takes the name org.kde.KWin with the given manners.
    void start(layout kind, behaviour how, QVariantList first_position) {
        kind_ = kind;
        how_ = how;
        first_position_ = std::move(first_position);
        bus_.registerService(kwin_service);
    }
    // Gives the name up and forgets every script, as a KWin that ends.
    void stop() {
        bus_.unregisterService(kwin_service);
        for (const auto& [name, path] : scripts_) {
            bus_.unregisterObject(path);
        }
        scripts_.clear();
        outputs_ = side_by_side;
    }

    // The outputs that go with each position from now on, as the script lists them.
    void use_outputs(const QString& outputs) { outputs_ = outputs; }

    // Where the script sends its positions: [bus name, object path, interface].
    [[nodiscard]] QJsonArray target() const { return target_; }

    // The permissions of the last script file run: it names the program's bus address.
    [[nodiscard]] QFile::Permissions file_permissions() const { return file_permissions_; }

    [[nodiscard]] QStringList loaded() const {
        QStringList names;
        for (const auto& [name, path] : scripts_) {
            names << name;
        }
        return names;
    }

    // The error KWin answers with, if any.
    QString run(const QString& file) {
        if (how_ == behaviour::refuses_run) {
            return QString::fromUtf8("スクリプトを実行できません");
        }
        QFile text(file);
        if (!text.open(QIODevice::ReadOnly)) {
            return QStringLiteral("no script at ") + file;
        }
        file_permissions_ = text.permissions();
        // The script ends by calling its function with the target: "})([...]);".
        const QRegularExpressionMatch target =
            QRegularExpression(QStringLiteral(R"(\}\)\((\[.*\])\);)"))
                .match(QString::fromUtf8(text.readAll()));
        target_ = QJsonDocument::fromJson(target.captured(1).toUtf8()).array();
        if (how_ == behaviour::answers) {
            push(first_position_);
        }
        return {};
    }

    // Calls back as KWin's callDBus does, from the connection that owns KWin's name and
    // without waiting for the answer.
    void push(const QVariantList& numbers) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(target_[0].toString(), target_[1].toString(),
                                           target_[2].toString(), QStringLiteral("position"));
        call.setArguments(numbers + QVariantList{outputs_});
        bus_.send(call);
    }

public slots:
    Q_SCRIPTABLE int loadScript(const QString& file, const QString& name) {
        if (how_ == behaviour::refuses_load) {
            sendErrorReply(QStringLiteral("org.kde.kwin.Error"),
                           QString::fromUtf8("ファイルが読めません"));
            return 0;
        }
        if (scripts_.count(name) != 0) {
            return -1;
        }
        const int id = next_id_++;
        const QString path = kind_ == layout::kwin6 ? QStringLiteral("/Scripting/Script%1").arg(id)
                                                    : QStringLiteral("/%1").arg(id);
        objects_.push_back(std::make_unique<fake_script>(*this, file));
        bus_.registerObject(path, objects_.back().get(), QDBusConnection::ExportScriptableSlots);
        scripts_[name] = path;
        return id;
    }
    Q_SCRIPTABLE bool unloadScript(const QString& name) {
        const auto found = scripts_.find(name);
        if (found == scripts_.end()) {
            return false;
        }
        bus_.unregisterObject(found->second);
        scripts_.erase(found);
        return true;
    }

private:
    layout kind_ = layout::kwin5;
    behaviour how_ = behaviour::answers;
    QVariantList first_position_;
    QDBusConnection bus_;
    int next_id_ = 0;
    std::map<QString, QString> scripts_; // plugin name -> object path
    std::vector<std::unique_ptr<fake_script>> objects_;
    QJsonArray target_;
    QString outputs_ = side_by_side;
    QFile::Permissions file_permissions_;
};

// The one stand-in, made once the application object exists and never destroyed (see above).
fake_kwin& kwin() {
    static auto* const instance = new fake_kwin;
    return *instance;
}

// A connection to the bus of a program that isn't KWin, kept as long as the stand-in's.
QDBusConnection another_program() {
    static const QDBusConnection connection = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("another-program"));
    return connection;
}

// Runs the stand-in for one test.
class kwin_running {
public:
    kwin_running(layout kind, behaviour how, QVariantList first_position) {
        kwin().start(kind, how, std::move(first_position));
    }
    ~kwin_running() { kwin().stop(); }
    kwin_running(const kwin_running&) = delete;
    kwin_running& operator=(const kwin_running&) = delete;
};

void fake_script::run() {
    const QString error = kwin_.run(file_);
    if (!error.isEmpty()) {
        sendErrorReply(QStringLiteral("org.kde.kwin.Error"), error);
    }
}

struct reading {
    std::optional<position> pos;
    std::string failure;
};

// Runs on a thread of its own, as the sampling thread reads and main() releases, while this
// thread serves the fake KWin.
template <typename Action> void on_worker(Action action) {
    std::atomic<bool> is_done{false};
    std::thread worker([&] {
        action();
        is_done = true;
    });
    test_support::wait_for([&] { return is_done.load(); });
    worker.join();
}

reading read_on_worker(wayland::kwin_pointer_reader& reader) {
    reading result;
    on_worker([&] {
        try {
            result.pos = reader.read_position();
        } catch (const std::exception& e) {
            result.failure = e.what();
        }
    });
    return result;
}

QStringList script_files() {
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList(QDir::Files);
}

} // namespace

Q_DECLARE_METATYPE(position)
Q_DECLARE_METATYPE(std::optional<position>)
Q_DECLARE_METATYPE(layout)
Q_DECLARE_METATYPE(behaviour)

class test_kwin_pointer_reader : public QObject {
    Q_OBJECT

private slots:
    void reading_follows_kwin_data();
    void reading_follows_kwin();
    void setup_failure_is_described_data();
    void setup_failure_is_described();
    void a_restarted_kwin_is_read_anew_or_fails_data();
    void a_restarted_kwin_is_read_anew_or_fails();
    void a_killed_programs_leftovers_go_at_the_next_start();
    void a_call_from_another_connection_changes_nothing_data();
    void a_call_from_another_connection_changes_nothing();
    void a_position_no_output_holds_is_a_failure_data();
    void a_position_no_output_holds_is_a_failure();
};

void test_kwin_pointer_reader::reading_follows_kwin_data() {
    QTest::addColumn<layout>("kind");
    QTest::addColumn<QVariantList>("first");
    QTest::addColumn<QVariantList>("second");
    QTest::addColumn<position>("first_expected");
    QTest::addColumn<position>("second_expected");
    QTest::newRow("KWin 5: whole numbers, script at /<id>")
        << layout::kwin5 << QVariantList{640, 360} << QVariantList{-1280, 7} << position{640, 360}
        << position{-1280, 7};
    QTest::newRow("KWin 6: fractions rounded down, script at /Scripting/Script<id>")
        << layout::kwin6 << QVariantList{640.75, 359.5} << QVariantList{-1279.5, 0.0}
        << position{640, 359} << position{-1280, 0};
}

void test_kwin_pointer_reader::reading_follows_kwin() {
    QFETCH(layout, kind);
    QFETCH(QVariantList, first);
    QFETCH(QVariantList, second);
    QFETCH(position, first_expected);
    QFETCH(position, second_expected);
    const kwin_running running(kind, behaviour::answers, first);
    wayland::kwin_pointer_reader reader;

    const reading at_start = read_on_worker(reader);
    QVERIFY2(at_start.pos.has_value(), at_start.failure.c_str());
    QCOMPARE(*at_start.pos, first_expected);
    QCOMPARE(kwin().file_permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);

    kwin().push(second);
    QVERIFY(test_support::wait_for([&] { return reader.read_position() == second_expected; }));

    on_worker([&] { reader.release(); });
    QVERIFY(kwin().loaded().isEmpty());
    QVERIFY(script_files().isEmpty());
}

void test_kwin_pointer_reader::setup_failure_is_described_data() {
    QTest::addColumn<bool>("is_kwin_present");
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("stays_loaded");
    QTest::newRow("no KWin on the bus")
        << false << behaviour::answers << QString::fromUtf8("KWin にスクリプトを読み込めません")
        << kwin_service << false;
    QTest::newRow("KWin refuses the script")
        << true << behaviour::refuses_load
        << QString::fromUtf8("KWin にスクリプトを読み込めません")
        << QString::fromUtf8("ファイルが読めません") << false;
    QTest::newRow("KWin refuses to run it")
        << true << behaviour::refuses_run << QString::fromUtf8("KWin でスクリプトを開始できません")
        << QString::fromUtf8("スクリプトを実行できません") << false;
    // The script stays for the next reading, which waits for KWin again.
    QTest::newRow("KWin never calls back")
        << true << behaviour::stays_silent << QString::fromUtf8("KWin からマウス位置が届きません")
        << QString() << true;
}

void test_kwin_pointer_reader::setup_failure_is_described() {
    QFETCH(bool, is_kwin_present);
    QFETCH(behaviour, how);
    QFETCH(QString, description);
    QFETCH(QString, detail);
    QFETCH(bool, stays_loaded);
    std::optional<kwin_running> running;
    if (is_kwin_present) {
        running.emplace(layout::kwin5, how, QVariantList{1, 2});
    }
    wayland::kwin_pointer_reader reader;

    const reading failed = read_on_worker(reader);

    QVERIFY(!failed.pos.has_value());
    const QString failure = QString::fromStdString(failed.failure);
    QVERIFY2(failure.contains(description) && failure.contains(detail), failed.failure.c_str());
    if (running) {
        QCOMPARE(kwin().loaded().size(), stays_loaded ? 1 : 0);
        on_worker([&] { reader.release(); });
        QVERIFY(kwin().loaded().isEmpty());
    }
    QVERIFY(script_files().isEmpty());
}

void test_kwin_pointer_reader::a_restarted_kwin_is_read_anew_or_fails_data() {
    QTest::addColumn<bool>("is_back");
    QTest::newRow("a new KWin takes the bus name") << true;
    QTest::newRow("KWin is gone") << false;
}

void test_kwin_pointer_reader::a_restarted_kwin_is_read_anew_or_fails() {
    QFETCH(bool, is_back);
    const kwin_running running(layout::kwin6, behaviour::answers, {640, 360});
    wayland::kwin_pointer_reader reader;
    QCOMPARE(read_on_worker(reader).pos, std::optional<position>(position{640, 360}));

    // The old KWin's script goes with it; the latest position would go stale.
    kwin().stop();
    if (is_back) {
        kwin().start(layout::kwin6, behaviour::answers, {10, 20});
    }

    // A reading is the new KWin's position or a failure: never the old position again, once
    // the bus has told the reader.
    reading last;
    QVERIFY(test_support::wait_for([&] {
        last = read_on_worker(reader);
        return last.pos != position{640, 360};
    }));
    if (is_back) {
        QCOMPARE(last.pos, std::optional<position>(position{10, 20}));
        QCOMPARE(kwin().loaded().size(), 1);
    } else {
        QVERIFY2(QString::fromStdString(last.failure)
                     .contains(QString::fromUtf8("KWin にスクリプトを読み込めません")),
                 last.failure.c_str());
    }
    on_worker([&] { reader.release(); });
    QVERIFY(kwin().loaded().isEmpty());
    QVERIFY(script_files().isEmpty());
}

void test_kwin_pointer_reader::a_killed_programs_leftovers_go_at_the_next_start() {
    const kwin_running running(layout::kwin6, behaviour::answers, {1, 2});
    // What two earlier programs left: one was killed (its bus name is gone), one still runs
    // (the stand-in's own name stands for it).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const auto leave = [&](const QString& file, const QString& bus_name, const QString& name) {
        const QJsonArray target = {bus_name, QStringLiteral("/x"), QStringLiteral("y"), name};
        QFile script(runtime + QLatin1Char('/') + file);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("// " + QJsonDocument(target).toJson(QJsonDocument::Compact) + "\n");
        kwin().loadScript(script.fileName(), name);
    };
    leave(QStringLiteral("mouse-coords-kwin-dead00.js"), QStringLiteral(":1.99999"),
          QStringLiteral("mouse_coords_dead"));
    leave(QStringLiteral("mouse-coords-kwin-live00.js"),
          QDBusConnection(QStringLiteral("fake-kwin")).baseService(),
          QStringLiteral("mouse_coords_live"));
    wayland::kwin_pointer_reader reader;

    QCOMPARE(read_on_worker(reader).pos, std::optional<position>(position{1, 2}));

    QVERIFY(!kwin().loaded().contains(QStringLiteral("mouse_coords_dead")));
    QVERIFY(kwin().loaded().contains(QStringLiteral("mouse_coords_live")));
    // The reader's own file went once KWin had run it.
    QCOMPARE(script_files(), QStringList{QStringLiteral("mouse-coords-kwin-live00.js")});
    on_worker([&] { reader.release(); });
    kwin().unloadScript(QStringLiteral("mouse_coords_live"));
    QFile::remove(runtime + QStringLiteral("/mouse-coords-kwin-live00.js"));
}

void test_kwin_pointer_reader::a_call_from_another_connection_changes_nothing_data() {
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString one_output = QStringLiteral("[[0,0,1280,720]]");
    // Whatever the error, as long as there is one: no such call is taken.
    QTest::newRow("two whole numbers") << QVariantList{1111, 666} << QString();
    QTest::newRow("whole numbers and outputs, as KWin 5 calls")
        << QVariantList{1111, 666, one_output} << denied;
    QTest::newRow("fractions and outputs, as KWin 6 calls")
        << QVariantList{1111.5, 666.5, one_output} << denied;
}

void test_kwin_pointer_reader::a_call_from_another_connection_changes_nothing() {
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    const kwin_running running(layout::kwin6, behaviour::answers, {640, 360});
    wayland::kwin_pointer_reader reader;
    QCOMPARE(read_on_worker(reader).pos, std::optional<position>(position{640, 360}));
    QDBusMessage call = QDBusMessage::createMethodCall(
        kwin().target()[0].toString(), kwin().target()[1].toString(),
        kwin().target()[2].toString(), QStringLiteral("position"));
    call.setArguments(arguments);

    // Answered once the reader's thread has dealt with it.
    const QDBusMessage reply = test_support::bus_call(another_program(), call);

    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    if (!error.isEmpty()) {
        QCOMPARE(reply.errorName(), error);
    }
    QCOMPARE(read_on_worker(reader).pos, std::optional<position>(position{640, 360}));
    // KWin's own calls are still taken.
    kwin().push({10, 20});
    QVERIFY(test_support::wait_for([&] { return reader.read_position() == position{10, 20}; }));
    on_worker([&] { reader.release(); });
}

void test_kwin_pointer_reader::a_position_no_output_holds_is_a_failure_data() {
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<QVariantList>("numbers");
    QTest::addColumn<std::optional<position>>("expected");
    const QString one = QStringLiteral("[[0,0,1280,720]]");
    // A smaller output right of the first, top edges aligned: the layout's bounding box has
    // a corner below the second output that neither holds.
    const QString l_shaped = QStringLiteral("[[0,0,1280,720],[1280,0,800,600]]");
    QTest::newRow("right of the only output")
        << one << QVariantList{1280, 100} << std::optional<position>();
    QTest::newRow("in the corner an L-shaped layout leaves empty")
        << l_shaped << QVariantList{1500, 650} << std::optional<position>();
    QTest::newRow("a fraction above the top edge")
        << one << QVariantList{100.5, -0.25} << std::optional<position>();
    QTest::newRow("a fraction short of the bottom-right corner")
        << one << QVariantList{1279.75, 719.5} << std::optional<position>(position{1279, 719});
    QTest::newRow("in the bottom-right corner of the second output")
        << l_shaped << QVariantList{2079, 599} << std::optional<position>(position{2079, 599});
    // A KWin whose scripting doesn't tell its outputs.
    QTest::newRow("no outputs listed") << QStringLiteral("[]") << QVariantList{5000, 5000}
                                       << std::optional<position>(position{5000, 5000});
}

void test_kwin_pointer_reader::a_position_no_output_holds_is_a_failure() {
    QFETCH(QString, outputs);
    QFETCH(QVariantList, numbers);
    QFETCH(std::optional<position>, expected);
    kwin().use_outputs(outputs);
    const kwin_running running(layout::kwin6, behaviour::answers, {640, 360});
    wayland::kwin_pointer_reader reader;
    QCOMPARE(read_on_worker(reader).pos, std::optional<position>(position{640, 360}));

    kwin().push(numbers);

    reading last;
    QVERIFY(test_support::wait_for([&] {
        last = read_on_worker(reader);
        return last.pos != position{640, 360};
    }));
    QCOMPARE(last.pos, expected);
    if (!expected) {
        QVERIFY2(QString::fromStdString(last.failure)
                     .contains(QString::fromUtf8("KWin が報告したマウス位置がどの画面の上にも"
                                                 "ありません")),
                 last.failure.c_str());
    }
    // The next position on an output reads again: the window's next run needn't fail.
    kwin().push({10, 20});
    QVERIFY(test_support::wait_for([&] {
        return read_on_worker(reader).pos == position{10, 20};
    }));
    on_worker([&] { reader.release(); });
}

int main(int argc, char* argv[]) {
    test_support::private_session_bus bus;
    const QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QCoreApplication app(argc, argv);
    test_kwin_pointer_reader test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_pointer_reader.moc"
