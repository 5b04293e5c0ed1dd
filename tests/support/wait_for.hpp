#pragma once

#include <QDeadlineTimer>
#include <QTest>

namespace test_support {

// Processes events until the condition holds or the time is up. Unlike QTRY_*, it waits also
// after the test has failed, as a clean-up must before it destroys what a worker still uses.
template <typename Condition> bool wait_for(Condition condition, int timeout_ms = 10000) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

} // namespace test_support
