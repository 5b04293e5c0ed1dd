#pragma once

#include <atomic>
#include <memory>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "sampling/sampling_run.hpp"
#include "support/forwarding_ops.hpp"
#include "support/wait_for.hpp"
#include "window/main_window.hpp"

namespace test_support {

// The window with a run on a reader, shown and exposed, as a user of a session sees it.
class window_run {
public:
    explicit window_run(std::unique_ptr<sampling::pointer_reader> reader,
                        sampling::sampling_run::hooks hooks = sampling::sampling_run::real_hooks())
        : mausu_(std::move(reader))
        , ops_(root_)
        , run_(ops_, *mausu_, is_running_, std::move(hooks)) {
        ops_.watch(run_);
        root_.connect_actions(run_);
        root_.show();
        is_exposed_ = QTest::qWaitForWindowExposed(&root_);
    }
    ~window_run() {
        // What the reader holds in the compositor goes back, as the program gives it back.
        mausu_->release();
    }
    window_run(const window_run&) = delete;
    window_run& operator=(const window_run&) = delete;

    [[nodiscard]] bool is_exposed() const { return is_exposed_; }
    [[nodiscard]] main_window& root() { return root_; }
    [[nodiscard]] sampling::sampling_run& run() { return run_; }

    // Types the count and the interval, presses 開始, and waits for the run to end: the output
    // area's text then, or a null string where the run never ended.
    QString run_to_end(const QString& count, const QString& interval) {
        root_.entry_count->setText(count);
        root_.entry_time->setText(interval);
        QTest::mouseClick(root_.btn_start, Qt::LeftButton);
        if (!wait_for([&] { return !run_.is_worker_alive(); }, 60000)) {
            return {};
        }
        return root_.text_output->toPlainText();
    }

private:
    std::unique_ptr<sampling::pointer_reader> mausu_;
    std::atomic<bool> is_running_{false};
    main_window root_;
    forwarding_ops ops_;
    sampling::sampling_run run_;
    bool is_exposed_ = false;
};

} // namespace test_support
