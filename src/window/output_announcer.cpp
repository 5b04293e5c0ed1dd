#include "output_announcer.hpp"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QTimer>
#include <QWidget>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds full_credit =
    output_announcer::reading_burst * output_announcer::reading_spacing;

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)

// How many notifications stay alive: a screen reader asks a notification for its text when it
// comes to speak it, which may be a while after it appeared.
constexpr std::size_t kept_notifications = 16;

// A notification that shows one line, and nothing: it has no widget and no place on screen.
// Orca 43 speaks a notification when it appears, wherever the focus is. It stays out of the
// window's list of children, so that the window's accessible tree stays as it is.
class line_notification final : public QAccessibleInterface {
public:
    line_notification(QWidget* window, QString line)
        : window_(window)
        , line_(std::move(line)) {}

    [[nodiscard]] bool isValid() const override { return true; }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override { return window_->windowHandle(); }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(window_);
    }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override {
        return nullptr;
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? line_ : QString();
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    [[nodiscard]] QRect rect() const override { return {}; }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Notification; }
    [[nodiscard]] QAccessible::State state() const override { return {}; }

private:
    QWidget* const window_;
    const QString line_;
};

#endif

} // namespace

output_announcer::output_announcer(QWidget* output)
    : QObject(output)
    , output_(output)
    , held_timer_(new QTimer(this))
    , credit_(full_credit)
    , refilled_(std::chrono::steady_clock::now()) {
    held_timer_->setSingleShot(true);
    connect(held_timer_, &QTimer::timeout, this, &output_announcer::tell_held_reading);
}

output_announcer::~output_announcer() {
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    for (const QAccessible::Id id : notifications_) {
        QAccessible::deleteAccessibleInterface(id);
    }
#endif
}

void output_announcer::refill() {
    const auto now = std::chrono::steady_clock::now();
    credit_ =
        std::min<std::chrono::steady_clock::duration>(full_credit, credit_ + (now - refilled_));
    refilled_ = now;
}

void output_announcer::announce_reading(const QString& line) {
    if (!QAccessible::isActive()) {
        return;
    }
    refill();
    // A busy event loop runs the timer late: a reading that finds the credit for it is told
    // at once, and one held for lack of it is old news then.
    if (credit_ >= reading_spacing) {
        held_timer_->stop();
        held_reading_.clear();
        credit_ -= reading_spacing;
        tell(line);
        return;
    }
    // Only the newest is worth hearing once speech has caught up.
    held_reading_ = line;
    if (!held_timer_->isActive()) {
        held_timer_->start(std::chrono::ceil<milliseconds>(reading_spacing - credit_));
    }
}

void output_announcer::tell_held_reading() {
    if (held_reading_.isNull()) {
        return;
    }
    refill();
    held_timer_->stop();
    // Told at once even without the credit for it: it comes before a line that must be heard,
    // or its time has come. The debt delays the readings after it.
    credit_ -= reading_spacing;
    tell(std::exchange(held_reading_, QString()));
}

void output_announcer::begin_run() {
    held_timer_->stop();
    held_reading_.clear();
    credit_ = full_credit;
    refilled_ = std::chrono::steady_clock::now();
}

void output_announcer::announce_message(const QString& line) {
    if (!QAccessible::isActive()) {
        return;
    }
    tell_held_reading();
    tell(line);
}

void output_announcer::tell(const QString& line) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(output_, line);
    QAccessible::updateAccessibility(&announcement);
#else
    // A notification of its own for each line: one whose text changed before a screen reader
    // came to it would be heard with the newer line.
    auto* notification = new line_notification(output_->window(), line);
    notifications_.push_back(QAccessible::registerAccessibleInterface(notification));
    QAccessibleEvent shown(notification, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    if (notifications_.size() > kept_notifications) {
        QAccessible::deleteAccessibleInterface(notifications_.front());
        notifications_.pop_front();
    }
#endif
}
