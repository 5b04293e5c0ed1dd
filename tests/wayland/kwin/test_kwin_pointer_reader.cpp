// The KWin reader against a stand-in for KWin's scripting interface on a private bus: the
// layouts of KWin 5 and 6 and their number types, and each way the setup can fail. The real
// KWin 5.27 is in test_kwin_session.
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
#include "support/wait_for.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"

using sampling::position;

namespace {

const QString kwin_service = QStringLiteral("org.kde.KWin");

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
    }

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
        text.open(QIODevice::ReadOnly);
        file_permissions_ = text.permissions();
        const QRegularExpressionMatch target =
            QRegularExpression(QStringLiteral(R"(\((\[.*\])\);)"))
                .match(QString::fromUtf8(text.readAll()));
        target_ = QJsonDocument::fromJson(target.captured(1).toUtf8()).array();
        if (how_ == behaviour::answers) {
            push(first_position_);
        }
        return {};
    }

    // Calls back as KWin's callDBus does: without waiting for the answer.
    void push(const QVariantList& numbers) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(target_[0].toString(), target_[1].toString(),
                                           target_[2].toString(), QStringLiteral("position"));
        call.setArguments(numbers);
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
    QFile::Permissions file_permissions_;
};

// The one stand-in, made once the application object exists and never destroyed (see above).
fake_kwin& kwin() {
    static auto* const instance = new fake_kwin;
    return *instance;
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

int main(int argc, char* argv[]) {
    test_support::private_session_bus bus;
    const QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QCoreApplication app(argc, argv);
    test_kwin_pointer_reader test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_pointer_reader.moc"
