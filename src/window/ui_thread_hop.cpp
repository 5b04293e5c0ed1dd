/*
 * A calling thread queues a pointer to a job on its own stack, writes to the eventfd and sleeps;
 * the notifier then has the UI thread run the queue in order and wake the callers. The mutex
 * guards the queue and each job's completion, and is released while a body runs.
 */
#include "ui_thread_hop.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

ui_thread_hop::ui_thread_hop(QObject* parent)
    : QObject(parent)
    , wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    notifier_ = new QSocketNotifier(wake_fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ui_thread_hop::run_pending);
}

ui_thread_hop::~ui_thread_hop() {
    // The notifier goes before the descriptor it watches is closed.
    delete notifier_;
    close(wake_fd_);
}

bool ui_thread_hop::is_ui_thread() const {
    return QThread::currentThread() == thread();
}

void ui_thread_hop::call(const std::function<void()>& body) {
    job pending{&body, nullptr, false};
    std::unique_lock lock(mutex_);
    // The job lives on this stack frame, which stays until the UI thread has taken the job
    // off the queue and marked it done.
    // cppcheck-suppress danglingLifetime
    pending_.push_back(&pending);
    lock.unlock();

    const std::uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    lock.lock();
    done_.wait(lock, [&pending] { return pending.is_done; });
    if (pending.failure) {
        std::rethrow_exception(pending.failure);
    }
}

void ui_thread_hop::run_pending() {
    // One read resets the counter, so three writes before it may give a single wake-up: the loop
    // must empty the queue.
    std::uint64_t wakes = 0;
    while (read(wake_fd_, &wakes, sizeof wakes) < 0 && errno == EINTR) {
    }
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
        job* next = pending_.front();
        pending_.pop_front();
        lock.unlock();
        try {
            (*next->body)();
        } catch (...) {
            next->failure = std::current_exception();
        }
        lock.lock();
        // The job's last use: once the lock is released, its caller may return and end the stack
        // frame holding it.
        next->is_done = true;
    }
    done_.notify_all();
}
