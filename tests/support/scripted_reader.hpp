#pragma once

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

#include "sampling/pointer_reader.hpp"

namespace test_support {

// Gives the scripted positions in turn; a string in the script is thrown as a failure.
class scripted_reader : public sampling::pointer_reader {
public:
    std::deque<std::variant<sampling::position, std::string>> script;

    sampling::position read_position() override {
        std::lock_guard lock(mutex_);
        auto next = script.front();
        script.pop_front();
        if (auto* failure = std::get_if<std::string>(&next)) {
            throw std::runtime_error(*failure);
        }
        return std::get<sampling::position>(next);
    }

private:
    std::mutex mutex_;
};

} // namespace test_support
