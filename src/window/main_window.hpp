#pragma once

#include <QTextCursor>
#include <QWidget>

#include "sampling/window_ops.hpp"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class output_announcer;
class ui_thread_hop;

namespace sampling {
class sampling_run;
}

// The program's one window: two entries, Start and Stop, and the output area. It carries the
// run's window operations onto the UI thread, binds Return to the start action, and tells
// assistive technology each line the run writes.
class main_window final : public QWidget, public sampling::window_ops {
    Q_OBJECT

public:
    explicit main_window(QWidget* parent = nullptr);

    // Start and Return call the run's start action, Stop its stop action.
    void connect_actions(sampling::sampling_run& run);

    std::u32string read_count_text() override;
    std::u32string read_interval_text() override;
    void clear_output() override;
    void append_output(std::string_view utf8_text) override;
    void append_sample(std::uint64_t number, sampling::position pos) override;
    void append_message(sampling::run_message kind, std::string_view utf8_line) override;
    void scroll_to_end() override;
    void set_start_enabled(bool is_enabled) override;
    void set_stop_enabled(bool is_enabled) override;

    QLineEdit* const entry_count;
    QLineEdit* const entry_time;
    QWidget* const frame_buttons;
    QPushButton* const btn_start;
    QPushButton* const btn_stop;
    QPlainTextEdit* const text_output;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_layout();
    void size_text_output();
    void hold_output_repaint();
    void release_output_repaint();
    void insert_output(const QString& text);
    void end_output_hold();
    void show_output_end();
    void park_output_caret();
    bool is_return_press_for_window(QObject* receiver, QEvent* event) const;
    void set_button_enabled(QPushButton* button, QPushButton* other, bool is_enabled);

    sampling::sampling_run* run_ = nullptr;
    // The window holds the focus that a disabled button gives to the one to be enabled next.
    bool is_focus_held_for_button_ = false;
    QTimer* const output_repaint_timer_;
    bool is_scroll_held_ = false;
    // Stays at the end of the output, where lines are appended, apart from the user's caret.
    QTextCursor output_end_;
    // Where the output's caret was put at the start of the newest line; -1 when it wasn't.
    int parked_caret_ = -1;
    output_announcer* const announcer_;
    ui_thread_hop* const hop_;
};
