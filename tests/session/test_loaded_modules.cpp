// The desktops' readers as the programs load them, from the modules: what fails in a module
// reaches the program as the program's own error, with the module's description, and leaves
// the program's C++ runtime as it was. wayland-reader.so carries a runtime of its own; this
// test, like the window's program, uses the shared one.
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <QTemporaryDir>
#include <QTest>

#include "session/desktop_readers.hpp"

namespace {

enum class failing_call {
    compositor_reading,       // the compositor's reader, with no compositor to connect to
    compositor_after_release, // the compositor's reader, read after its release
    hyprland_reading,         // Hyprland's reader, with no socket where it looks
    hyprland_reader_nowhere,  // Hyprland's reader, given a socket outside the runtime folder
};

} // namespace

Q_DECLARE_METATYPE(failing_call)

namespace {

// A reader of the modules', made and read as the call says.
void call(failing_call which, const std::string& runtime_dir) {
    const std::string nowhere = runtime_dir + "/nothing-listens-here";
    switch (which) {
    case failing_call::compositor_reading:
    case failing_call::compositor_after_release: {
        const std::unique_ptr<sampling::pointer_reader> reader =
            session::make_compositor_reader({});
        if (which == failing_call::compositor_after_release) {
            reader->release();
        }
        (void)reader->read_position();
        return;
    }
    case failing_call::hyprland_reading:
        (void)session::make_hyprland_reader({nowhere, runtime_dir})->read_position();
        return;
    case failing_call::hyprland_reader_nowhere:
        (void)session::make_hyprland_reader({"/nothing-listens-here", runtime_dir})
            ->read_position();
        return;
    }
}

} // namespace

class test_loaded_modules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void a_failure_in_a_module_is_the_programs_own_data();
    void a_failure_in_a_module_is_the_programs_own();

private:
    QTemporaryDir runtime_dir_;
};

void test_loaded_modules::initTestCase() {
    QVERIFY(runtime_dir_.isValid());
    // No compositor answers at this name.
    QVERIFY(setenv("WAYLAND_DISPLAY",
                   (runtime_dir_.path() + QStringLiteral("/no-compositor")).toUtf8().constData(),
                   1) == 0);
}

void test_loaded_modules::a_failure_in_a_module_is_the_programs_own_data() {
    QTest::addColumn<failing_call>("which");
    QTest::addColumn<QString>("described");
    QTest::newRow("the compositor's reader, no compositor to connect to")
        << failing_call::compositor_reading << QStringLiteral("に接続できません");
    QTest::newRow("the compositor's reader, read after its release")
        << failing_call::compositor_after_release
        << QString::fromUtf8(sampling::released_description);
    QTest::newRow("Hyprland's reader, nothing listening at its socket")
        << failing_call::hyprland_reading << QStringLiteral("Hyprland");
    QTest::newRow("Hyprland's reader, a socket outside the user's runtime folder")
        << failing_call::hyprland_reader_nowhere << QStringLiteral("Hyprland");
}

void test_loaded_modules::a_failure_in_a_module_is_the_programs_own() {
    QFETCH(failing_call, which);
    QFETCH(QString, described);
    QString description;
    bool is_runtime_error = false;
    try {
        call(which, runtime_dir_.path().toStdString());
    } catch (const std::runtime_error& e) {
        is_runtime_error = true;
        description = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    }
    // A handler of this runtime's that ended an exception of another's counts it out of this
    // runtime's exceptions in flight without counting it in: one less than none.
    QCOMPARE(std::uncaught_exceptions(), 0);
    QVERIFY2(is_runtime_error, qPrintable(description));
    QVERIFY2(description.contains(described), qPrintable(description));
    // The runtime still throws and catches as before.
    bool is_caught = false;
    try {
        throw std::runtime_error("again");
    } catch (const std::runtime_error&) {
        is_caught = std::uncaught_exceptions() == 0;
    }
    QVERIFY(is_caught);
}

QTEST_GUILESS_MAIN(test_loaded_modules)
#include "test_loaded_modules.moc"
