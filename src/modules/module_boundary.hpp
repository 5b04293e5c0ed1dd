#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "session/module_entries.hpp"

// A module's side of what passes to the program (session/module_entries.hpp): every call
// caught here, in the module's own runtime.
namespace modules {

// Puts a description in *why, or leaves it empty where even that fails.
inline void describe(std::string* why, const char* what) noexcept {
    try {
        *why = what;
    } catch (...) {
        why->clear();
    }
}

// Runs body, and says whether it returned, with what it threw where it didn't.
template <typename Body> bool guarded(std::string* why, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        describe(why, e.what());
    } catch (...) {
        describe(why, "");
    }
    return false;
}

// A reader of the module's, handed to the program.
class guarded_reader final : public session::entry::module_reader {
public:
    explicit guarded_reader(std::unique_ptr<sampling::pointer_reader> reader)
        : reader_(std::move(reader)) {}

    bool read_position(sampling::position* at, std::string* why) noexcept override {
        return guarded(why, [&] { *at = reader_->read_position(); });
    }
    void run_begins(std::chrono::nanoseconds interval) noexcept override {
        reader_->run_begins(interval);
    }
    void run_ended() noexcept override { reader_->run_ended(); }
    void release() noexcept override { reader_->release(); }

private:
    std::unique_ptr<sampling::pointer_reader> reader_;
};

// Makes a reader with make (a std::unique_ptr of it) and hands it over in *made.
template <typename Make>
bool hand_over(session::entry::module_reader** made, std::string* why, Make&& make) noexcept {
    return guarded(why, [&] {
        *made = std::make_unique<guarded_reader>(std::forward<Make>(make)()).release();
    });
}

} // namespace modules
