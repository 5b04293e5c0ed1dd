#pragma once

#include <QDeadlineTimer>
#include <QTest>
#include <QtGlobal>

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

// The same for a wait whose failure the caller reports as a plain false: when the time is up,
// a warning names what was waited for ("no KWin on the bus within 10000 ms").
template <typename Condition>
bool wait_for(const char* what, Condition condition, int timeout_ms = 10000) {
    if (wait_for(condition, timeout_ms)) {
        return true;
    }
    qWarning("no %s within %d ms", what, timeout_ms);
    return false;
}

} // namespace test_support
