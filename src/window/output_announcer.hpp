#pragma once

#include <chrono>
#include <deque>

#include <QAccessible>
#include <QObject>
#include <QString>

class QTimer;
class QWidget;

// Tells assistive technology each line the run writes into the output area, as it is written,
// wherever the keyboard's focus is: a screen reader speaks what it is told unasked, where it
// would speak the output area's own changes only while the area has the focus. It is told the
// line as the area shows it, nothing more.
//
// A screen reader speaks what it is told in turn, and a reading takes it a second or two: a run
// that writes faster would leave it minutes behind. So each run's readings are told as they
// come up to a few at once, and beyond that at most one every two seconds, always the newest,
// while the others are only shown; the run's own lines (its end, a refusal, a failure) are always
// told, right after the newest reading not told yet, so that the last reading and the end are
// heard in order.
//
// Qt 6.8 and later tell it as an announcement, which Orca 45 and later speak. Qt 6.4 has
// none: there each line is a notification of its own, which Orca speaks as it appears.
class output_announcer final : public QObject {
    Q_OBJECT

public:
    // How many readings are told at once, and how far apart the rest are told at most.
    static constexpr int reading_burst = 3;
    static constexpr std::chrono::milliseconds reading_spacing{2000};

    // Announces on behalf of `output`, the area that shows the lines.
    explicit output_announcer(QWidget* output);
    ~output_announcer() override;
    output_announcer(const output_announcer&) = delete;
    output_announcer& operator=(const output_announcer&) = delete;

    void announce_reading(const QString& line);
    void announce_message(const QString& line);
    // A new run: its first readings are told as they come, whatever the last run's pace.
    void begin_run();

private:
    void refill();
    void tell_held_reading();
    void tell(const QString& line);

    QWidget* const output_;
    QTimer* const held_timer_;
    QString held_reading_;
    // Speech time the readings may still take at once, refilled as time passes: a token bucket.
    std::chrono::steady_clock::duration credit_;
    std::chrono::steady_clock::time_point refilled_;
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // The notifications told last, which a screen reader may still be asking about.
    std::deque<QAccessible::Id> notifications_;
#endif
};
