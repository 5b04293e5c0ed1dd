#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

#include <QObject>

class QSocketNotifier;

// Carries calls from other threads onto the thread that created it (the UI thread) and
// returns once each has run there, in the order they were made. The calls, their results and
// their completion cross the threads under a standard mutex, which thread checkers can follow;
// an eventfd wakes the event loop.
//
// A caller waits for as long as the event loop doesn't run: the program ends the process
// rather than wait for such a caller at exit.
class ui_thread_hop final : public QObject {
    Q_OBJECT

public:
    explicit ui_thread_hop(QObject* parent = nullptr);
    ~ui_thread_hop() override;
    ui_thread_hop(const ui_thread_hop&) = delete;
    ui_thread_hop& operator=(const ui_thread_hop&) = delete;

    template <typename Operation> auto run(Operation operation) {
        using result = std::invoke_result_t<Operation>;
        if (is_ui_thread()) {
            return operation();
        }
        if constexpr (std::is_void_v<result>) {
            call([&] { operation(); });
        } else {
            std::optional<result> value;
            call([&] { value.emplace(operation()); });
            // call() returns only once the operation has run, or throws what it threw.
            return std::move(*value); // NOLINT(bugprone-unchecked-optional-access)
        }
    }

private:
    struct job {
        const std::function<void()>* body;
        std::exception_ptr failure;
        bool is_done = false;
    };

    [[nodiscard]] bool is_ui_thread() const;
    void call(const std::function<void()>& body);
    void run_pending();

    int wake_fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<job*> pending_;
};
