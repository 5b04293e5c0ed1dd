#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QTest>

#include "support/wait_for.hpp"
#include "window/ui_thread_hop.hpp"

class test_ui_thread_hop : public QObject {
    Q_OBJECT

private slots:
    void a_failure_on_the_ui_thread_reaches_the_thread_that_asked();
};

void test_ui_thread_hop::a_failure_on_the_ui_thread_reaches_the_thread_that_asked() {
    ui_thread_hop hop;
    std::thread::id ran_on;
    std::string caught;
    std::atomic<bool> is_done{false};

    std::thread caller([&] {
        try {
            hop.run([&] {
                ran_on = std::this_thread::get_id();
                throw std::runtime_error("the widget is gone");
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        is_done = true;
    });
    if (!test_support::wait_for([&] { return is_done.load(); })) {
        // The caller still waits on this frame's objects: end here rather than hang.
        qFatal("the calling thread never returned");
    }
    caller.join();

    QCOMPARE(ran_on, std::this_thread::get_id());
    QCOMPARE(caught, std::string("the widget is gone"));
}

QTEST_GUILESS_MAIN(test_ui_thread_hop)
#include "test_ui_thread_hop.moc"
