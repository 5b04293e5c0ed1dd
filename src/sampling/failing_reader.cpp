#include "failing_reader.hpp"

#include <stdexcept>

namespace sampling {

failing_reader::failing_reader(std::string description)
    : description_(std::move(description)) {}

position failing_reader::read_position() {
    throw std::runtime_error(description_);
}

} // namespace sampling
